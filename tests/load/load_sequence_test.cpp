// Every path of the load, run as the whole program in a child process on the
// virtual machine, against the emulated instrument on COM1.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "main/entry.h"
#include "platform/keyboard_test.h"
#include "tests/support/child.h"
#include "tests/support/logged_instrument.h"
#include "tests/support/screen_text.h"
#include "tests/support/transfer_support.h"
#include "version.h"
#include "virtual/virtual_machine.h"

namespace {

// High byte major, low byte minor: 0x0102 is 1.02, just above the PRESET=1.01 of
// INSTALLED_VERSIONS, so a row that changes neither side gets past the version check. The row
// equal_version raises the instrument to 1.02 and is turned away.
constexpr uint16_t FILE_VERSION = 0x0102;
// The stream is one byte longer than this length: 1024 + 977 = 2001. Changing it changes BLOCKS
// and the size printed in the length mismatch row.
constexpr size_t FILE_LENGTH = 2000; // two packets: 1024 and 977 stream bytes

// The last four shapes each leave the plain load at a different point: more packets, a mismatch
// found after the announcement, a header refused before any request, and an open that fails.
enum FileShape { GOOD_FILE, IPL_FILE, WRONG_LENGTH, BAD_ID, NO_FILE };

// The instrument of every row: PRESET 1.01 installed, the rest 1.00; each
// row's own words for the instrument follow these.
const std::vector<std::string> INSTALLED_VERSIONS = {"--versions",
                                                      "SYSTEM=1.00,PCM=1.00,PRESET=1.01,DEMO=1.00,IPL=1.00"};

// Rows use designated initializers, which must follow the order of declaration, so a new field
// goes where the rows can still name it in order. The defaults describe a good, newer file loaded
// with exit code 0, no prompt and nothing on standard error; a row states just what differs.
struct LoadRow {
    const char* name;                   // the test's name
    std::vector<std::string> switches;  // after "dumputil image"
    // Added after INSTALLED_VERSIONS, so a row's own "--versions PRESET=1.02" comes later on the
    // list and the expected result relies on it taking effect for PRESET.
    std::vector<std::string> sim = {};  // q7sim's words for the instrument
    // Counts closes before the refusal: 0 refuses the very first open, 1 the reopening at 38 400
    // baud for the handshake, 2 the reopening at the chosen rate after it. The default -1 leaves
    // every open alone.
    int refuse_open_after_closes = -1;  // the line's fault (LoggedInstrument)
    // Blocks are numbered downwards to 0, so 1 means after the first of the two packets, with
    // packet 0 still to go. A negative value installs no hook.
    int ctrl_c_after_block = -1;        // the user's Ctrl+C once this data block is sent
    std::string keys = "";              // for the prompt's key read
    uint16_t file_version = FILE_VERSION;
    FileShape shape = GOOD_FILE;
    // Compared with the end of the output only; what comes before it is checked just through the
    // counts for prompt and version_lines.
    std::string last = "";              // how standard output ends
    // Declining at the prompt and a file that is not newer both end with 0; the failures, and
    // Ctrl+C during the transfer, end with 1.
    int exit_code = 0;
    // Compared whole, so an extra request, a missing close or a changed order fails the row even
    // when the messages are right.
    std::string events = "";            // what the instrument heard
    bool prompt = false;                // the confirmation was shown
    // 0 in the rows that end before a version reply is taken: a refused port, a bad or absent
    // file, or an instrument that stays silent. A retry after the handshake must still give 1, not
    // 2.
    int version_lines = 1;              // times the five lines were printed
    // Left empty, it demands that standard error holds nothing at all, not merely that any ending
    // will do.
    std::string err_end = "";
};

// What the log shows for one opening of the port. Rows without /B4 start at 38400, rows with it at
// 115200.
std::string opened(int baud)
{
    return "open\nbaud " + std::to_string(baud) + "\n";
}

// A version request at 115 200 baud to an instrument at another rate.
const std::string UNHEARD_VERSION = "unheard F0 42 23 4C 00 F7\n";
// Begins by closing the port the version request went out on and ends with the port closed, so a
// row puts an opening before it and another after it. The handshake runs at 38 400 baud even when
// that is also the chosen rate.
const std::string HANDSHAKE_AT_38400 = "close\n" + opened(38400) + "identity\nrate 7F\nrate 00\nclose\n";
// Packet numbers count down and 0 is the last: 1024 + 977 = 2001 bytes for a file of FILE_LENGTH.
const std::string BLOCKS = "block 1 1024 ok\nblock 0 977 ok\n";
// The 2 is the first argument make_file gives system_image; the test of the whole output uses 0
// there and expects "prepare 0".
const std::string LOADED = "prepare 2\n" + BLOCKS;
const std::string SUCCESS = "\nSuccess END\n";
const std::string NOT_NEWER = "\nThis file is same or older version.";
const std::string QUIT = "\nQuit.\n";
// Expected where the instrument answers a packet with status 2, whether that is the last packet
// ("0=2") or an earlier one ("1=2").
const std::string CHECKSUM_FAILURE = "\nWooooops!!! Checksum error occured!\n\nFailure END\n";
// This goes to standard output, while REFUSED, the reason, goes to standard error; the rows with a
// refused port check both.
const std::string PORT_OPEN_ERROR = "Port open error occured.\n";
const std::string REFUSED = "COM 1 not exist or unable to use.\n";
const std::string NO_REPLY = "dumputil: no reply on COM1 (virtual). Set DUMPUTIL_COM1 to the instrument's port; "
                             "dumputil-ports lists them.\n";

// Builds the row's file in memory. NO_FILE must not come here, since it would get a good file; the
// test skips the call for it.
Bytes make_file(const LoadRow& row)
{
    // 9000 bytes give a stream of 9001: eight packets of 1024 are 8192, and the last carries 809,
    // as the row's events list.
    if (row.shape == IPL_FILE)
        return system_image(2, row.file_version, 9000, 3, 8192);
    Bytes file = system_image(2, row.file_version, FILE_LENGTH);
    // Only the length in the header changes, not the data. The row then expects 000007D2H, which
    // is 2002, against the 2001 bytes of the real stream.
    if (row.shape == WRONG_LENGTH)
        file[7] = static_cast<uint8_t>(file[7] + 1);
    // The same value comes back in the expected message, "Illegal ID 1st Data=01H".
    if (row.shape == BAD_ID)
        file[0] = 0x01;
    return file;
}

// Take silent_until_the_handshake: /B4 opens at 115 200, the instrument listens at 38 400 and the
// request goes unheard; the port is closed, the handshake runs at 38 400, the port reopens at 115
// 200, and the second request is answered. /Y skips the prompt and /A the version check. The port
// opens before the file is read, so even no_such_file logs an open and a close. Failing rows with
// /R expect no "restart", which shows the closing command is tied to success.
const LoadRow ROWS[] = {
    {.name = "answers_at_the_chosen_rate", .switches = {"/B4", "/Y"}, .sim = {"--rate", "115200"}, .last = SUCCESS,
     .events = opened(115200) + "version\n" + LOADED + "close\n"},
    // At 38 400 baud until the handshake, then at the host's speed.
    {.name = "silent_until_the_handshake", .switches = {"/B4", "/Y"}, .last = SUCCESS,
     .events = opened(115200) + UNHEARD_VERSION + HANDSHAKE_AT_38400 + opened(115200) + "version\n" + LOADED +
               "close\n"},
    {.name = "default_rate_silent_at_first", .switches = {"/Y"}, .sim = {"--silent-first", "1"}, .last = SUCCESS,
     .events = opened(38400) + "version\n" + HANDSHAKE_AT_38400 + opened(38400) + "version\n" + LOADED + "close\n"},
    // Rate value 0x00 keeps it at 38 400 baud: the host at 115 200 is not heard.
    {.name = "silent_after_the_handshake", .switches = {"/B4", "/Y"}, .sim = {"--strict-rate"},
     .last = "\nReceive Time OUT\n", .exit_code = 1,
     .events = opened(115200) + UNHEARD_VERSION + HANDSHAKE_AT_38400 + opened(115200) + UNHEARD_VERSION + "close\n",
     .version_lines = 0},
    {.name = "handshake_unanswered", .switches = {"/B4", "/Y"}, .sim = {"--silent"}, .last = "\nCommunication Error\n",
     .exit_code = 1, .events = opened(115200) + UNHEARD_VERSION + "close\n" + opened(38400) + "identity\nclose\n",
     .version_lines = 0, .err_end = NO_REPLY},
    {.name = "equal_version", .switches = {"/Y"}, .sim = {"--versions", "PRESET=1.02"}, .last = NOT_NEWER,
     .events = opened(38400) + "version\nclose\n"},
    {.name = "nothing_installed", .switches = {"/Y"}, .sim = {"--versions", "PRESET=0"}, .last = SUCCESS,
     .events = opened(38400) + "version\n" + LOADED + "close\n"},
    {.name = "major_0x80_counts_as_older", .switches = {"/Y"}, .file_version = 0x8001, .last = NOT_NEWER,
     .events = opened(38400) + "version\nclose\n"},
    {.name = "version_check_off_loads_major_0x80", .switches = {"/Y", "/A"}, .file_version = 0x8001,
     .last = SUCCESS, .events = opened(38400) + "version\n" + LOADED + "close\n"},
    {.name = "version_check_off_asks_before_an_older_file", .switches = {"/A"}, .sim = {"--versions", "PRESET=2.00"},
     .keys = "y", .last = SUCCESS, .events = opened(38400) + "version\n" + LOADED + "close\n", .prompt = true},
    {.name = "y_at_the_prompt", .switches = {}, .keys = "y", .last = SUCCESS,
     .events = opened(38400) + "version\n" + LOADED + "close\n", .prompt = true},
    {.name = "capital_Y_at_the_prompt", .switches = {}, .keys = "Y", .last = SUCCESS,
     .events = opened(38400) + "version\n" + LOADED + "close\n", .prompt = true},
    {.name = "n_at_the_prompt", .switches = {}, .keys = "n", .last = QUIT,
     .events = opened(38400) + "version\nclose\n", .prompt = true},
    {.name = "Enter_at_the_prompt", .switches = {}, .keys = "\r", .last = QUIT,
     .events = opened(38400) + "version\nclose\n", .prompt = true},
    {.name = "Escape_at_the_prompt", .switches = {}, .keys = "\x1b", .last = QUIT,
     .events = opened(38400) + "version\nclose\n", .prompt = true},
    {.name = "Ctrl_C_at_the_prompt", .switches = {}, .keys = "\x03", .last = QUIT,
     .events = opened(38400) + "version\nclose\n", .prompt = true},
    {.name = "announcement_refused", .switches = {"/Y"}, .sim = {"--prepare-status", "1"},
     .last = "\nWooooops!!! Format error occured!\n", .exit_code = 1,
     .events = opened(38400) + "version\nprepare 2\nclose\n"},
    {.name = "last_packet_fails_no_closing_command", .switches = {"/Y", "/R"}, .sim = {"--packet-status", "0=2"},
     .last = CHECKSUM_FAILURE, .exit_code = 1, .events = opened(38400) + "version\n" + LOADED + "close\n"},
    // A reply that came twice: its copy must not answer the next request.
    {.name = "doubled_replies_all_accepted", .switches = {"/Y", "/R"}, .sim = {"--double-replies"}, .last = SUCCESS,
     .events = opened(38400) + "version\n" + LOADED + "restart\nclose\n"},
    {.name = "doubled_replies_through_the_handshake", .switches = {"/B4", "/Y"}, .sim = {"--double-replies"},
     .last = SUCCESS,
     .events = opened(115200) + UNHEARD_VERSION + HANDSHAKE_AT_38400 + opened(115200) + "version\n" + LOADED +
               "close\n"},
    {.name = "doubled_replies_last_packet_refused", .switches = {"/Y", "/R"},
     .sim = {"--double-replies", "--packet-status", "0=2"}, .last = CHECKSUM_FAILURE, .exit_code = 1,
     .events = opened(38400) + "version\n" + LOADED + "close\n"},
    // A status reply carries no packet number. A success that answers an
    // earlier packet, taken for this one's answer, must not hide this
    // one's refusal, wherever the refusal then stands: after the last
    // packet's answer (a late copy of packet 1's success comes once packet
    // 0 is out, before packet 0's own reply), among bytes that came before
    // the request was out (successes sprayed around packet 0's end), or in
    // the flush before the next packet (packet 1's refusal comes during the
    // wait before packet 0: packet 0 is never sent).
    {.name = "late_success_copy_before_the_last_refusal", .switches = {"/Y", "/R"},
     .sim = {"--late-copy-ms", "320", "--ack-ms", "30", "--packet-status", "0=2"}, .last = CHECKSUM_FAILURE,
     .exit_code = 1, .events = opened(38400) + "version\n" + LOADED + "close\n"},
    {.name = "sprayed_successes_around_the_last_packet", .switches = {"/Y", "/R"},
     .sim = {"--spray-status", "0", "--packet-status", "0=2"}, .last = CHECKSUM_FAILURE, .exit_code = 1,
     .events = opened(38400) + "version\n" + LOADED + "close\n"},
    {.name = "refusal_in_the_flush_before_the_next_packet", .switches = {"/Y", "/R"},
     .sim = {"--spray-status", "1", "--packet-status", "1=2", "--ack-ms", "6"}, .last = CHECKSUM_FAILURE,
     .exit_code = 1, .events = opened(38400) + "version\nprepare 2\nblock 1 1024 ok\nclose\n"},
    // A reply cut before its code is no success, behind a stale one too.
    {.name = "late_success_copy_before_the_last_cut_reply", .switches = {"/Y", "/R"},
     .sim = {"--late-copy-ms", "320", "--ack-ms", "30", "--cut-status", "0"},
     .last = "\nWooooops!!! Undefined ID occured!\n\nFailure END\n", .exit_code = 1,
     .events = opened(38400) + "version\n" + LOADED + "close\n"},
    // Successes that come twice or late still answer only their own packet.
    {.name = "late_success_copies_all_accepted", .switches = {"/Y", "/R"},
     .sim = {"--late-copy-ms", "320", "--ack-ms", "30"}, .last = SUCCESS,
     .events = opened(38400) + "version\n" + LOADED + "restart\nclose\n"},
    {.name = "sprayed_successes_then_the_own_success", .switches = {"/Y", "/R", "/W2"},
     .sim = {"--spray-status", "0"}, .last = SUCCESS,
     .events = opened(38400) + "version\n" + LOADED + "restart\nclose\n"},
    {.name = "restart_after_the_load", .switches = {"/Y", "/R"}, .last = SUCCESS,
     .events = opened(38400) + "version\n" + LOADED + "restart\nclose\n"},
    {.name = "factory_command_after_the_load", .switches = {"/Y", "/0"}, .last = SUCCESS,
     .events = opened(38400) + "version\n" + LOADED + "factory\nclose\n"},
    {.name = "restart_wins_over_the_factory_command", .switches = {"/Y", "/0", "/R"}, .last = SUCCESS,
     .events = opened(38400) + "version\n" + LOADED + "restart\nclose\n"},
    {.name = "ipl_load_then_restart", .switches = {"/Y", "/I", "/R"}, .sim = {"--ipl"}, .shape = IPL_FILE,
     .last = SUCCESS,
     .events = opened(38400) + "version\nprepare 2\nblock 8 1024 ok\nblock 7 1024 ok\nblock 6 1024 ok\n"
                               "block 5 1024 ok\nblock 4 1024 ok\nblock 3 1024 ok\nblock 2 1024 ok\n"
                               "block 1 1024 ok\nblock 0 809 ok\nclose\n"},
    {.name = "length_mismatch_after_the_announcement", .switches = {"/Y"}, .shape = WRONG_LENGTH,
     .last = "Different Parameter Size=000007D2H\n\nFailure END\n", .exit_code = 1,
     .events = opened(38400) + "version\nprepare 2\nclose\n"},
    {.name = "first_reopen_refused", .switches = {"/B4", "/Y"}, .refuse_open_after_closes = 1,
     .last = PORT_OPEN_ERROR, .exit_code = 1, .events = opened(115200) + UNHEARD_VERSION + "close\n",
     .version_lines = 0, .err_end = REFUSED},
    {.name = "second_reopen_refused", .switches = {"/B4", "/Y"}, .refuse_open_after_closes = 2,
     .last = PORT_OPEN_ERROR, .exit_code = 1, .events = opened(115200) + UNHEARD_VERSION + HANDSHAKE_AT_38400,
     .version_lines = 0, .err_end = REFUSED},
    {.name = "port_refused_at_the_start", .switches = {"/Y"}, .refuse_open_after_closes = 0, .last = PORT_OPEN_ERROR,
     .exit_code = 1, .events = "", .version_lines = 0, .err_end = REFUSED},
    {.name = "no_such_file", .switches = {"/Y"}, .shape = NO_FILE, .last = "Can't open file.\n", .exit_code = 1,
     .events = opened(38400) + "close\n", .version_lines = 0,
     .err_end = "dumputil: IMAGE.BIN: No such file or directory\n"},
    {.name = "header_rejected", .switches = {"/Y"}, .shape = BAD_ID, .last = "Illegal ID 1st Data=01H\n",
     .exit_code = 1, .events = opened(38400) + "close\n", .version_lines = 0},
    {.name = "Ctrl_C_during_the_transfer", .switches = {"/Y", "/R"}, .ctrl_c_after_block = 1,
     .last = "aborted by user.\n", .exit_code = 1,
     .events = opened(38400) + "version\nprepare 2\nblock 1 1024 ok\nclose\n",
     .err_end = "dumputil: the load did not finish, load the file again.\n"},
};

// GoogleTest finds this by the row's namespace, so it must stay beside LoadRow. Without it a
// failure would print the raw bytes of the row.
void PrintTo(const LoadRow& row, std::ostream* os)
{
    *os << row.name;
}

class LoadSequence : public ::testing::TestWithParam<LoadRow> {};

// The piece must not be empty, or every position would count as a match.
size_t occurrences(const std::string& text, const std::string& piece)
{
    size_t count = 0;
    // The search resumes one character on, so overlapping matches count too: "aa" is found twice
    // in "aaa". The pieces looked for here have their only newline at the front and cannot
    // overlap.
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

} // namespace

// The instrument is made in the parent but attached and driven in the child; the parent then reads
// its log. The checks stand after the child has ended, and the child reports through its exit code
// and its two output streams.
TEST_P(LoadSequence, EndsWithItsMessageAndExitCode)
{
    const LoadRow& row = GetParam();
    std::string dir = fixture_dir();
    if (row.shape != NO_FILE)
        write_fixture(dir, "IMAGE.BIN", make_file(row));
    std::vector<std::string> sim = INSTALLED_VERSIONS;
    sim.insert(sim.end(), row.sim.begin(), row.sim.end());
    LoggedInstrument instrument(1, sim);
    instrument.refuse_open_after_closes = row.refuse_open_after_closes;
    if (row.ctrl_c_after_block >= 0) {
        // The hook is a lambda without captures, so the row reaches it through this pointer.
        // GetParam's object outlives the child run, which keeps the pointer valid.
        instrument.on_block_arg = &row;
        instrument.on_block = [](int number, const void* arg) {
            // 3 is the character code of Ctrl+C, the same as "\x03" in the prompt row. It is
            // pushed as the block is logged, so the program meets it between two packets.
            if (number == static_cast<const LoadRow*>(arg)->ctrl_c_after_block)
                kbd_test_push(3);
        };
    }

    ChildResult result = run_in_child([&] {
        std::error_code error;
        // Done in the child, so the test program's own folder stays as it was. The program gets
        // the bare name "image" and finds IMAGE.BIN here.
        std::filesystem::current_path(dir, error);
        // No row expects 99, so a failed setup cannot pass for a result of the program.
        if (error)
            return 99;
        // The machine has to run before the instrument is attached, and both must be ready before
        // the program opens its port.
        vm_start();
        instrument.attach();
        kbd_test_script("", 0);
        kbd_test_script_reads(row.keys.data(), row.keys.size());
        std::vector<std::string> args = {"dumputil", "image"};
        args.insert(args.end(), row.switches.begin(), row.switches.end());
        // These pointers lead into the strings of args, so args must be complete first: adding to
        // it later could move the strings and leave the pointers dangling.
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        // Ends the list as for main, and is not counted: argc comes from args, not from argv.
        argv.push_back(nullptr);
        return dumputil_main(static_cast<int>(args.size()), argv.data());
    });

    EXPECT_EQ(result.exit_code, row.exit_code);
    EXPECT_TRUE(ends_with(result.out, row.last)) << result.out;
    EXPECT_EQ(instrument.log(), row.events);
    EXPECT_EQ(occurrences(result.out, "\nDo you really want to load the file? 'y'=load."), row.prompt ? 1u : 0u);
    EXPECT_EQ(occurrences(result.out, "\n PRESET ver.="), static_cast<size_t>(row.version_lines));
    EXPECT_TRUE(ends_with(result.err, row.err_end)) << result.err;
    // An empty ending matches any text, so the check above proves nothing for these rows and the
    // whole stream is compared instead.
    if (row.err_end.empty()) {
        EXPECT_EQ(result.err, "");
    }
}

// The row's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Paths, LoadSequence, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<LoadRow>& info) { return std::string(info.param.name); });

// The road of one load, from the banner to the end: the whole output.
TEST(LoadSequence, HandshakeRoadPrintsEachStepOnce)
{
    std::string dir = fixture_dir();
    // Version 2.03 against the installed SYSTEM=2.01, so the file counts as newer and the load
    // goes on to the prompt.
    write_fixture(dir, "OS.BIN", system_image(0, 0x0203, 1500));
    // At 38 400 baud until the handshake, then at the host's speed.
    LoggedInstrument instrument(2, {"--versions", "SYSTEM=2.01,PCM=1.00,PRESET=1.00,DEMO=1.00,IPL=1.00"});
    ChildResult result = run_in_child([&] {
        std::error_code error;
        std::filesystem::current_path(dir, error);
        if (error)
            return 99;
        vm_start();
        instrument.attach();
        kbd_test_script("", 0);
        // There is no /Y among the switches, so the prompt is shown and this key answers it.
        kbd_test_script_reads("y", 1);
        char* argv[] = {const_cast<char*>("dumputil"), const_cast<char*>("os"), const_cast<char*>("/C2"),
                        const_cast<char*>("/B4"), nullptr};
        return dumputil_main(4, argv);
    });
    // Worked out from the same image, apart from the program. Its last byte is the one the program
    // prints as the total check sum.
    Bytes stream = expected_stream(system_image(0, 0x0203, 1500), false);
    char total[32];
    std::snprintf(total, sizeof total, "%02Xh", stream.back());
    EXPECT_EQ(result.exit_code, 0);
    // The whole text is compared, so a version list or heading printed again after the handshake
    // would fail. The handshake itself leaves no trace in it, and "<<" stands on the line of the
    // part the file replaces.
    EXPECT_EQ(result.out, std::string("ZELV Q7/Q9 System Data Dump Utility (for PCAT) ver. ") + DUMPUTIL_VERSION +
                                      "\n"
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
                                      "\nTotal Check Sum= " +
                              total + "\nSuccess END\n");
    // 1500 bytes of file make 1501 of stream: 1024 in packet 1 and 477 in packet 0.
    EXPECT_EQ(instrument.log(), opened(115200) + UNHEARD_VERSION + HANDSHAKE_AT_38400 + opened(115200) +
                                    "version\nprepare 0\nblock 1 1024 ok\nblock 0 477 ok\nclose\n");
    // The log holds only packet numbers and sizes; this compares the bytes themselves.
    EXPECT_EQ(instrument.stream(), stream);
}
