// Every path of the load, run as the whole program in a forked child on the
// virtual machine, against a scripted instrument on COM1.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <ostream>
#include <string>
#include <unistd.h>
#include <vector>

#include "main/entry.h"
#include "pc/virtual_machine.h"
#include "platform/keyboard_test.h"
#include "tests/support/child.h"
#include "tests/support/transfer_support.h"

namespace {

constexpr uint16_t FILE_VERSION = 0x0102;
constexpr size_t FILE_LENGTH = 2000; // two packets: 1024 and 977 stream bytes

enum FileShape { GOOD_FILE, IPL_FILE, WRONG_LENGTH, BAD_ID, NO_FILE };

struct LoadRow {
    const char* name;
    std::vector<std::string> switches;
    void (*script)(ScriptedInstrument&); // nullptr: answers everything at any rate
    std::string keys;                    // for the prompt's key read
    uint16_t file_version;
    FileShape shape;
    std::string last;   // how standard output ends
    int exit_code;
    std::string events; // what the instrument saw
    bool prompt;        // the confirmation was shown
    int version_lines;  // times the five lines were printed
    std::string err_end = "";
};

std::string opened(int baud)
{
    return "open\nbaud " + std::to_string(baud) + "\n";
}

const std::string HANDSHAKE_AT_38400 = "close\n" + opened(38400) + "identity\nrate 7F\nrate 00\nclose\n";
const std::string BLOCKS = "block 1 1024 ok\nblock 0 977 ok\n";
const std::string LOADED = "prepare 2\n" + BLOCKS;
const std::string SUCCESS = "\nSuccess END\n";
const std::string NOT_NEWER = "\nThis file is same or older version.";
const std::string QUIT = "\nQuit.\n";
const std::string REFUSED = "COM 1 not exist or unable to use.\n";

Bytes make_file(const LoadRow& row)
{
    if (row.shape == IPL_FILE)
        return system_image(2, row.file_version, 9000, 3, 8192);
    Bytes file = system_image(2, row.file_version, FILE_LENGTH);
    if (row.shape == WRONG_LENGTH)
        file[7] = static_cast<uint8_t>(file[7] + 1);
    if (row.shape == BAD_ID)
        file[0] = 0x01;
    return file;
}

const uint16_t INSTALLED_OLDER = 0x0101;

const LoadRow ROWS[] = {
    {"answers at the chosen rate", {"/B4", "/Y"}, nullptr, "", FILE_VERSION, GOOD_FILE, SUCCESS, 0,
     opened(115200) + "version\n" + LOADED + "close\n", false, 1},
    {"silent until the handshake", {"/B4", "/Y"},
     [](ScriptedInstrument& s) { s.answer_baud = 38400; s.baud_after_switch = 115200; }, "", FILE_VERSION, GOOD_FILE,
     SUCCESS, 0, opened(115200) + "version\n" + HANDSHAKE_AT_38400 + opened(115200) + "version\n" + LOADED + "close\n",
     false, 1},
    {"default rate, silent at first", {"/Y"}, [](ScriptedInstrument& s) { s.silent_version_requests = 1; }, "",
     FILE_VERSION, GOOD_FILE, SUCCESS, 0,
     opened(38400) + "version\n" + HANDSHAKE_AT_38400 + opened(38400) + "version\n" + LOADED + "close\n", false, 1},
    {"silent after the handshake", {"/B4", "/Y"},
     [](ScriptedInstrument& s) { s.answer_baud = 38400; s.baud_after_switch = 1; }, "", FILE_VERSION, GOOD_FILE,
     "\nReceive Time OUT\n", 1,
     opened(115200) + "version\n" + HANDSHAKE_AT_38400 + opened(115200) + "version\nclose\n", false, 0},
    {"handshake unanswered", {"/B4", "/Y"}, [](ScriptedInstrument& s) { s.answer_baud = 1; }, "", FILE_VERSION,
     GOOD_FILE, "\nCommunication Error\n", 1,
     opened(115200) + "version\nclose\n" + opened(38400) + "identity\nclose\n", false, 0},
    {"equal version", {"/Y"}, [](ScriptedInstrument& s) { s.versions[2] = FILE_VERSION; }, "", FILE_VERSION,
     GOOD_FILE, NOT_NEWER, 0, opened(38400) + "version\nclose\n", false, 1},
    {"nothing installed", {"/Y"}, [](ScriptedInstrument& s) { s.versions[2] = 0; }, "", FILE_VERSION, GOOD_FILE,
     SUCCESS, 0, opened(38400) + "version\n" + LOADED + "close\n", false, 1},
    {"major 0x80 counts as older", {"/Y"}, nullptr, "", 0x8001, GOOD_FILE, NOT_NEWER, 0,
     opened(38400) + "version\nclose\n", false, 1},
    {"major 0x80 with /A", {"/Y", "/A"}, nullptr, "", 0x8001, GOOD_FILE, SUCCESS, 0,
     opened(38400) + "version\n" + LOADED + "close\n", false, 1},
    {"/A with an older file", {"/A"}, [](ScriptedInstrument& s) { s.versions[2] = 0x0200; }, "y", FILE_VERSION,
     GOOD_FILE, SUCCESS, 0, opened(38400) + "version\n" + LOADED + "close\n", true, 1},
    {"'y' at the prompt", {}, nullptr, "y", FILE_VERSION, GOOD_FILE, SUCCESS, 0,
     opened(38400) + "version\n" + LOADED + "close\n", true, 1},
    {"'Y' at the prompt", {}, nullptr, "Y", FILE_VERSION, GOOD_FILE, SUCCESS, 0,
     opened(38400) + "version\n" + LOADED + "close\n", true, 1},
    {"'n' at the prompt", {}, nullptr, "n", FILE_VERSION, GOOD_FILE, QUIT, 0, opened(38400) + "version\nclose\n", true,
     1},
    {"Enter at the prompt", {}, nullptr, "\r", FILE_VERSION, GOOD_FILE, QUIT, 0, opened(38400) + "version\nclose\n",
     true, 1},
    {"Escape at the prompt", {}, nullptr, "\x1b", FILE_VERSION, GOOD_FILE, QUIT, 0,
     opened(38400) + "version\nclose\n", true, 1},
    {"Ctrl+C at the prompt", {}, nullptr, "\x03", FILE_VERSION, GOOD_FILE, QUIT, 0,
     opened(38400) + "version\nclose\n", true, 1},
    {"announcement refused", {"/Y"}, [](ScriptedInstrument& s) { s.prepare_status = 0x01; }, "", FILE_VERSION,
     GOOD_FILE, "\nWooooops!!! Format error occured!\n", 1, opened(38400) + "version\nprepare 2\nclose\n", false, 1},
    {"last packet fails: no closing command", {"/Y", "/R"}, [](ScriptedInstrument& s) { s.fail_packet = 0; }, "",
     FILE_VERSION, GOOD_FILE, "\nWooooops!!! Checksum error occured!\n\nFailure END\n", 1,
     opened(38400) + "version\n" + LOADED + "close\n", false, 1},
    // A reply that came twice: its copy must not answer the next request.
    {"doubled replies, all accepted", {"/Y", "/R"}, [](ScriptedInstrument& s) { s.double_replies = true; }, "",
     FILE_VERSION, GOOD_FILE, SUCCESS, 0, opened(38400) + "version\n" + LOADED + "restart\nclose\n", false, 1},
    {"doubled replies through the handshake", {"/B4", "/Y"},
     [](ScriptedInstrument& s) { s.double_replies = true; s.answer_baud = 38400; s.baud_after_switch = 115200; }, "",
     FILE_VERSION, GOOD_FILE, SUCCESS, 0,
     opened(115200) + "version\n" + HANDSHAKE_AT_38400 + opened(115200) + "version\n" + LOADED + "close\n", false, 1},
    {"doubled replies, last packet refused", {"/Y", "/R"},
     [](ScriptedInstrument& s) { s.double_replies = true; s.fail_packet = 0; }, "", FILE_VERSION, GOOD_FILE,
     "\nWooooops!!! Checksum error occured!\n\nFailure END\n", 1, opened(38400) + "version\n" + LOADED + "close\n",
     false, 1},
    {"/R", {"/Y", "/R"}, nullptr, "", FILE_VERSION, GOOD_FILE, SUCCESS, 0,
     opened(38400) + "version\n" + LOADED + "restart\nclose\n", false, 1},
    {"/0", {"/Y", "/0"}, nullptr, "", FILE_VERSION, GOOD_FILE, SUCCESS, 0,
     opened(38400) + "version\n" + LOADED + "factory\nclose\n", false, 1},
    {"/R with /0", {"/Y", "/0", "/R"}, nullptr, "", FILE_VERSION, GOOD_FILE, SUCCESS, 0,
     opened(38400) + "version\n" + LOADED + "restart\nclose\n", false, 1},
    {"/I with /R", {"/Y", "/I", "/R"}, nullptr, "", FILE_VERSION, IPL_FILE, SUCCESS, 0,
     opened(38400) + "version\nprepare 2\nblock 8 1024 ok\nblock 7 1024 ok\nblock 6 1024 ok\nblock 5 1024 ok\n"
                     "block 4 1024 ok\nblock 3 1024 ok\nblock 2 1024 ok\nblock 1 1024 ok\nblock 0 809 ok\nclose\n",
     false, 1},
    {"length mismatch after the announcement", {"/Y"}, nullptr, "", FILE_VERSION, WRONG_LENGTH,
     "Different Parameter Size=000007D2H\n\nFailure END\n", 1, opened(38400) + "version\nprepare 2\nclose\n", false,
     1},
    {"first reopen refused", {"/B4", "/Y"},
     [](ScriptedInstrument& s) { s.answer_baud = 38400; s.refuse_after_closes = 1; }, "", FILE_VERSION, GOOD_FILE,
     "Port open error occured.\n", 1, opened(115200) + "version\nclose\n", false, 0, REFUSED},
    {"second reopen refused", {"/B4", "/Y"},
     [](ScriptedInstrument& s) { s.answer_baud = 38400; s.refuse_after_closes = 2; }, "", FILE_VERSION, GOOD_FILE,
     "Port open error occured.\n", 1, opened(115200) + "version\n" + HANDSHAKE_AT_38400, false, 0, REFUSED},
    {"port refused at the start", {"/Y"}, [](ScriptedInstrument& s) { vm_set_open_refusal(s.com, "No such file"); },
     "", FILE_VERSION, GOOD_FILE, "Port open error occured.\n", 1, "", false, 0, REFUSED},
    {"no such file", {"/Y"}, nullptr, "", FILE_VERSION, NO_FILE, "Can't open file.\n", 1, opened(38400) + "close\n",
     false, 0},
    {"header rejected", {"/Y"}, nullptr, "", FILE_VERSION, BAD_ID, "Illegal ID 1st Data=01H\n", 1,
     opened(38400) + "close\n", false, 0},
    {"Ctrl+C during the transfer", {"/Y", "/R"},
     [](ScriptedInstrument& s) { s.on_block = [](int, void*) { kbd_test_push(3); }; }, "", FILE_VERSION, GOOD_FILE,
     "aborted by user.\n", 1, opened(38400) + "version\nprepare 2\nblock 1 1024 ok\nclose\n", false, 1},
};

void PrintTo(const LoadRow& row, std::ostream* os)
{
    *os << row.name;
}

class LoadSequence : public ::testing::TestWithParam<LoadRow> {};

size_t occurrences(const std::string& text, const std::string& piece)
{
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

bool ends_with(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

TEST_P(LoadSequence, EndsWithItsMessageAndExitCode)
{
    const LoadRow& row = GetParam();
    std::string dir = fixture_dir();
    if (row.shape != NO_FILE)
        write_fixture(dir, "IMAGE.BIN", make_file(row));
    ScriptedInstrument instrument(1);
    instrument.versions[2] = INSTALLED_OLDER;

    ChildResult result = run_in_child([&] {
        if (chdir(dir.c_str()) != 0)
            return 99;
        vm_start();
        if (row.script)
            row.script(instrument);
        vm_attach_peer(1, &instrument);
        kbd_test_script("", 0);
        kbd_test_script_reads(row.keys.data(), row.keys.size());
        std::vector<std::string> args = {"dumputil", "image"};
        args.insert(args.end(), row.switches.begin(), row.switches.end());
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        return dumputil_main(static_cast<int>(args.size()), argv.data());
    });

    EXPECT_EQ(result.exit_code, row.exit_code);
    EXPECT_TRUE(ends_with(result.out, row.last)) << result.out;
    EXPECT_EQ(instrument.log(), row.events);
    EXPECT_EQ(occurrences(result.out, "\nDo you really want to load the file? 'y'=load."), row.prompt ? 1u : 0u);
    EXPECT_EQ(occurrences(result.out, "\n PRESET ver.="), static_cast<size_t>(row.version_lines));
    EXPECT_TRUE(ends_with(result.err, row.err_end)) << result.err;
    if (row.err_end.empty()) {
        EXPECT_EQ(result.err, "");
    }
}

INSTANTIATE_TEST_SUITE_P(Paths, LoadSequence, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<LoadRow>& info) {
                             std::string name;
                             for (const char* p = info.param.name; *p; ++p)
                                 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                             return name;
                         });

// The road of one load, from the banner to the end: the whole output.
TEST(LoadSequence, HandshakeRoadPrintsEachStepOnce)
{
    std::string dir = fixture_dir();
    write_fixture(dir, "OS.BIN", system_image(0, 0x0203, 1500));
    ScriptedInstrument instrument(2);
    instrument.answer_baud = 38400;
    instrument.baud_after_switch = 115200;
    instrument.versions[0] = 0x0201;
    ChildResult result = run_in_child([&] {
        if (chdir(dir.c_str()) != 0)
            return 99;
        vm_start();
        vm_attach_peer(2, &instrument);
        kbd_test_script("", 0);
        kbd_test_script_reads("y", 1);
        char* argv[] = {const_cast<char*>("dumputil"), const_cast<char*>("os"), const_cast<char*>("/C2"),
                        const_cast<char*>("/B4"), nullptr};
        return dumputil_main(4, argv);
    });
    Bytes stream = expected_stream(system_image(0, 0x0203, 1500), false);
    char total[32];
    std::snprintf(total, sizeof total, "%02Xh", stream.back());
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.out, std::string("ZELV Q7/Q9 System Data Dump Utility (for PCAT) ver. 0.61\n"
                                      "\nFILENAME: \"OS.BIN\"\n"
                                      "SERIAL  : COM=2  BAUD=115.2K[baud]  WAIT=0[ms]\n\n"
                                      "<FILE>\n Attr=00H\n Ver.=02.03\n"
                                      "\n<Q7/Q9>"
                                      "\n SYSTEM ver.=02.01 <<"
                                      "\n  PCM   ver.=01.00"
                                      "\n PRESET ver.=01.00"
                                      "\n  DEMO  ver.=01.00"
                                      "\n  IPL   ver.=01.00"
                                      "\nDo you really want to load the file? 'y'=load."
                                      "\nIt takes a few minutes. You can stop [Ctrl+C]\n"
                                      "\n\rTransmit packet=   1\rTransmit packet=   0"
                                      "\nTotal Check Sum= ") +
                              total + "\nSuccess END\n");
    EXPECT_EQ(instrument.log(), opened(115200) + "version\n" + HANDSHAKE_AT_38400 + opened(115200) +
                                    "version\nprepare 0\nblock 1 1024 ok\nblock 0 477 ok\nclose\n");
    EXPECT_EQ(instrument.stream(), stream);
}
