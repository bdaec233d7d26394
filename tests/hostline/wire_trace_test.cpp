// The wire trace (DUMPUTIL_TRACE) on the virtual clock: what a run puts in
// it, and a file that cannot be written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "hostline/wire_trace.h"
#include "pc/io_ports.h"
#include "pc/machine.h"
#include "pc/receive_discard.h"
#include "platform/files.h"
#include "serial/com_port.h"
#include "tests/hostline/unwritable_traces.h"
#include "tests/support/child.h"
#include "tests/support/environment.h"
#include "tests/support/line_helper.h"
#include "tests/support/scripted_peer.h"
#include "tests/support/transfer_support.h"
#include "virtual/virtual_machine.h"

namespace {

std::string read_text_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// The machine reads the variable when it starts.
void start_tracing_to(const std::string& path)
{
    set_environment("DUMPUTIL_TRACE", path.c_str());
    vm_start();
    set_environment("DUMPUTIL_TRACE", nullptr);
}

void set_divisor(uint16_t base, uint8_t divisor)
{
    port_out(base + 3, 0x80);
    port_out(base, divisor);
    port_out(base + 1, 0);
    port_out(base + 3, 0x03);
}

// A refused port, an open given back, then a whole session on COM1: bytes
// both ways at 38 400, a flush of two that came in (one the UART took, one
// still waiting in the device), a speed change, a byte at 115 200 and the
// close.
TEST(WireTrace, HoldsEveryByteAndEveryChangeOfTheLine)
{
    std::string path = fixture_dir() + "/TRACE.TXT";
    ChildResult r = run_in_child([path] {
        start_tracing_to(path);
        ScriptedPeer peer(1);
        vm_attach_peer(1, &peer);
        vm_set_open_refusal(2, "Permission denied");
        if (bios_peek_word(0x40, 2) != 0 || bios_peek_word(0x40, 0) != 0x3F8)
            return 2;
        port_in(0x21);

        if (!open_line(1, 3, 0x03))
            return 2;
        send_byte(1, 0xF0);
        send_byte(1, 0x7E);
        peer.reply({0x41, 0x42}, 2000);
        machine_idle_until(5000);

        // With interrupts off the UART takes the first byte and the second
        // waits behind it; the flush drops both, the second unread.
        cpu_disable_interrupts();
        peer.reply({0x43, 0x44}, 6000);
        machine_idle_until(8000);
        machine_discard_received(0x3F8);
        cpu_enable_interrupts();

        set_divisor(0x3F8, 1);
        send_byte(1, 0xF7);
        close_line(1);
        return received.count == 2 && peer.received == std::vector<uint8_t>{0xF0, 0x7E, 0xF7} ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "dumputil: COM2: virtual: Permission denied\n");
    EXPECT_EQ(read_text_file(path), "       0.000 # COM2 virtual: Permission denied\n"
                                    "       0.000 # COM1 opened\n"
                                    "       0.000 # COM1 given back unused\n"
                                    "       0.000 # COM1 opened\n"
                                    "       0.000 # COM1 in use, raw\n"
                                    "       0.000 # COM1 DTR on RTS on\n"
                                    "       0.000 # COM1 38400 baud 8N1\n"
                                    "       0.000 host>inst F0 @38400\n"
                                    "       0.260 host>inst 7E @38400\n"
                                    "       2.260 inst>host 41 @38400\n"
                                    "       2.520 inst>host 42 @38400\n"
                                    "       6.260 inst>host 43 @38400\n"
                                    "       8.000 inst>host 44 @38400 unread\n"
                                    "       8.000 # COM1 115200 baud 8N1\n"
                                    "       8.000 host>inst F7 @115200\n"
                                    "       8.086 # COM1 DTR off RTS off\n"
                                    "       8.086 # COM1 closed\n");
}

// Each frame the device is given, in order.
class FramePeer : public ScriptedPeer {
public:
    std::vector<std::pair<uint32_t, uint8_t>> frames;
    void on_line_settings(uint32_t baud, uint8_t line_control, int64_t t_us) override
    {
        frames.emplace_back(baud, line_control);
        ScriptedPeer::on_line_settings(baud, line_control, t_us);
    }
};

// The driver's openings as the handshake's fallback makes them: at the
// chosen speed, at 38 400, at the chosen speed again. On the way the line
// control passes through the register's old value (five data bits at power
// on); the device gets each opening's settings once, when they are whole.
TEST(WireTrace, TheDriversOpeningsGiveTheDeviceOnlyTheirFinalFrame)
{
    std::string path = fixture_dir() + "/TRACE.TXT";
    ChildResult r = run_in_child([path] {
        start_tracing_to(path);
        FramePeer peer;
        vm_attach_peer(1, &peer);
        for (int16_t speed : {6, 4, 6}) {
            if (com_open(1, speed, '-') != 0)
                return 2;
            com_close();
        }
        using Frame = std::pair<uint32_t, uint8_t>;
        return peer.frames == std::vector<Frame>{{115200, 0x03}, {38400, 0x03}, {115200, 0x03}} ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    std::istringstream trace(read_text_file(path));
    std::string frames;
    for (std::string line; std::getline(trace, line);)
        if (line.find(" baud ") != std::string::npos)
            frames += line.substr(line.find('#')) + "\n";
    EXPECT_EQ(frames, "# COM1 115200 baud 8N1\n# COM1 38400 baud 8N1\n# COM1 115200 baud 8N1\n");
}

// A trace on a file on a disk may be the file to be loaded: it is neither
// emptied nor written until the file service names that file. Its own: the
// trace is off, the file untouched. Another: the trace is written whole.
TEST(WireTrace, WritesNoFileBeforeTheLoadedFileIsNamed)
{
    for (bool its_own : {true, false}) {
        SCOPED_TRACE(its_own ? "the trace's own file" : "another file");
        std::string dir = fixture_dir();
        std::string path = dir + "/IMAGE.BIN";
        std::string other = dir + "/OTHER.BIN";
        write_fixture(dir, "IMAGE.BIN", {'i', 'm', 'a', 'g', 'e'});
        write_fixture(dir, "OTHER.BIN", {'o'});
        ChildResult r = run_in_child([&] {
            start_tracing_to(path);
            ScriptedPeer peer(1);
            vm_attach_peer(1, &peer);
            if (!open_line(1, 3, 0x03))
                return 2;
            send_byte(1, 0xF0);
            machine_idle_until(5000);
            if (read_text_file(path) != "image")
                return 3;
            // The file service names the file it opens, as the load's opening does.
            DosFile* loaded = file_open_read((its_own ? path : other).c_str(), 100);
            if (loaded == nullptr)
                return 2;
            file_close(loaded);
            send_byte(1, 0xF7);
            close_line(1);
            return 0;
        });
        EXPECT_EQ(r.exit_code, 0);
        if (its_own) {
            EXPECT_EQ(r.err, "dumputil: DUMPUTIL_TRACE: " + path +
                                 ": the file being loaded; the load goes on without a trace\n");
            EXPECT_EQ(read_text_file(path), "image");
        } else {
            EXPECT_EQ(r.err, "");
            std::string trace = read_text_file(path);
            EXPECT_EQ(trace.rfind("       0.000 # COM1 opened\n", 0), 0u) << trace;
            EXPECT_NE(trace.find("host>inst F0 @38400\n"), std::string::npos) << trace;
            EXPECT_NE(trace.find("host>inst F7 @38400\n"), std::string::npos) << trace;
            EXPECT_EQ(trace.find("image"), std::string::npos) << trace;
        }
    }
}

// Reported once, on the first failure, and the run goes on as without it:
// two sessions, every byte through.
class UnwritableTrace : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(UnwritableTrace, IsReportedOnceAndTheRunGoesOn)
{
    const UnwritableCase row = GetParam();
    if (row.only_where_present && !std::filesystem::exists(row.path))
        GTEST_SKIP() << row.path << " is not on this host";
    ChildResult r = run_in_child([row] {
        start_tracing_to(row.path);
        ScriptedPeer peer(1);
        vm_attach_peer(1, &peer);
        for (int session = 0; session < 2; ++session) {
            if (!open_line(1, 1, 0x03))
                return 2;
            for (uint8_t byte : {0xF0, 0x01, 0xF7})
                send_byte(1, byte);
            close_line(1);
        }
        return peer.received == std::vector<uint8_t>{0xF0, 0x01, 0xF7, 0xF0, 0x01, 0xF7} ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, row.message);
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Table, UnwritableTrace, ::testing::ValuesIn(unwritable_traces()),
                         [](const ::testing::TestParamInfo<UnwritableCase>& info) {
                             return std::string(info.param.name);
                         });

// A folder's files, by name, with their contents.
std::map<std::string, std::string> folder_of(const std::string& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        files[entry.path().filename().string()] = read_text_file(entry.path().string());
    return files;
}

struct BesideTheFile {
    const char* name;
    const char* to_load;            // as the FILENAME line shows it
    std::vector<const char*> files; // in the folder
    const char* trace;              // DUMPUTIL_TRACE, from the folder
    bool link_to_load;              // trace is made another name of PRESET.BIN
    bool named_after_start;         // the file to load named once the trace is open
    bool refused;
};

void PrintTo(const BesideTheFile& row, std::ostream* os)
{
    *os << row.name;
}

// A trace that could be the file to load, or stand in its place: refused
// with one line, and the folder as it was, however the session ends. Any
// other is written.
class TraceBesideTheFileToLoad : public ::testing::TestWithParam<BesideTheFile> {};

TEST_P(TraceBesideTheFileToLoad, IsRefusedWhenItCouldBeThatFile)
{
    const BesideTheFile& row = GetParam();
    std::string dir = fixture_dir();
    std::filesystem::create_directory(dir + "/sub");
    for (const char* name : row.files)
        write_fixture(dir, name, {'i', 'm', 'a', 'g', 'e'});
    if (row.link_to_load) {
        std::error_code error;
        std::filesystem::create_hard_link(dir + "/PRESET.BIN", dir + "/" + row.trace, error);
        if (error)
            GTEST_SKIP() << "no hard links here: " << error.message();
    }
    std::map<std::string, std::string> before = folder_of(dir);
    ChildResult r = run_in_child([&] {
        std::filesystem::current_path(dir);
        if (!row.named_after_start)
            file_to_load(row.to_load);
        start_tracing_to(row.trace);
        if (row.named_after_start)
            file_to_load(row.to_load);
        ScriptedPeer peer(1);
        vm_attach_peer(1, &peer);
        if (!open_line(1, 3, 0x03))
            return 2;
        send_byte(1, 0xF0);
        close_line(1);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
    if (row.refused) {
        EXPECT_EQ(r.err, std::string("dumputil: DUMPUTIL_TRACE: ") + row.trace +
                             ": could be the file to load; no trace written\n");
        EXPECT_TRUE(folder_of(dir) == before) << "the folder changed";
    } else {
        EXPECT_EQ(r.err, "");
        std::string trace = read_text_file(dir + "/" + row.trace);
        EXPECT_NE(trace.find("host>inst F0 @38400\n"), std::string::npos) << trace;
        EXPECT_EQ(read_text_file(dir + "/PRESET.BIN"), "image");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TraceBesideTheFileToLoad,
    ::testing::Values(
        BesideTheFile{"SameName", "PRESET.BIN", {"PRESET.BIN"}, "PRESET.BIN", false, false, true},
        BesideTheFile{"LowerCaseTwin", "PRESET.BIN", {"preset.bin"}, "PRESET.BIN", false, false, true},
        BesideTheFile{"TraceInLowerCase", "PRESET.BIN", {"PRESET.BIN"}, "preset.bin", false, false, true},
        BesideTheFile{"AnotherFolder", "PRESET.BIN", {"PRESET.BIN"}, "sub/Preset.Bin", false, false, true},
        BesideTheFile{"FileToLoadInAFolder", "SUB\\PRESET.BIN", {"PRESET.BIN"}, "preset.bin", false, false, true},
        BesideTheFile{"NoSuchFileYet", "PRESET.BIN", {}, "PRESET.BIN", false, false, true},
        BesideTheFile{"AnotherLink", "PRESET.BIN", {"PRESET.BIN"}, "LINK.TXT", true, false, true},
        BesideTheFile{"NamedOnceTheTraceIsOpen", "PRESET.BIN", {"PRESET.BIN"}, "PRESET.BIN", false, true, true},
        BesideTheFile{"AnotherName", "PRESET.BIN", {"PRESET.BIN"}, "PRESET.TXT", false, false, false}),
    [](const ::testing::TestParamInfo<BesideTheFile>& info) { return std::string(info.param.name); });

} // namespace
