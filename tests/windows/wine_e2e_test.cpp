// dumputil.exe end to end under Wine, against the built q7sim on a
// pseudo-terminal that the prefix's COM port stands for. Its screen is the
// Linux program's, run the same way, with CR LF line ends (the packet
// counter keeps its bare \r); its standard output is a pipe, as Wine's
// console rewrites what goes to a terminal.
//
// Not shown here because Wine cannot show it on a pseudo-terminal or
// without a console window: a port in use by another program (share mode 0
// is not enforced), the modem lines (not supported), 28 800 baud (a pty has
// no custom divisor and gets 38 400), Ctrl+C typed at a console and a
// closed console window. The Windows host layer's own unit tests take
// those through the host seam.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <regex>
#include <string>
#include <unistd.h>
#include <vector>

#include "tests/e2e/pty_sim.h"
#include "tests/support/line_ends.h"
#include "tests/support/screen_text.h"
#include "tests/support/transfer_support.h"
#include "tests/windows/wine_program.h"
#include "version.h"

namespace {

// The prefix is made once (about 20 s the first time) and its server
// started before the first test.
class WinePrefix : public ::testing::Environment {
public:
    void SetUp() override
    {
        std::string command = std::string(DUMPUTIL_SOURCE_DIR) + "/scripts/wine-env '" + windows_build_dir() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }
};
::testing::Environment* const wine_prefix = ::testing::AddGlobalTestEnvironment(new WinePrefix);

std::string total_line(const Bytes& file)
{
    char text[32];
    std::snprintf(text, sizeof text, "\nTotal Check Sum= %02Xh", expected_stream(file, false).back());
    return text;
}

// The prompt's key comes after it: a key that waits while the program talks
// to the instrument is taken and dropped there.
const char* const PROMPT = "'y'=load.";

struct Scenario {
    std::vector<std::string> args;        // the file's name and the switches
    std::vector<std::string> sim_options; // none: no instrument on the port
    std::optional<std::string> keys;      // typed at the prompt, from a pipe; none: /dev/null
    int com;
};

struct Load {
    int exit_code = -1;
    std::string out;
    std::string err;
    double wall_s = 0;
    double cpu_s = 0;
    ProcessResult sim;
    std::string received;
    std::string report;
};

// Without a load the instrument's session goes on: stop it.
void end_sim(Sim& sim, const std::string& out, Load* load)
{
    if (out.find("\nIt takes a few minutes.") == std::string::npos)
        kill(sim.process.pid, SIGTERM);
    load->sim = finish_process(sim.process, 10000);
}

// One run of the Windows program in dir, with q7sim on the port when the
// run has instrument options.
Load under_wine(const std::string& dir, const Scenario& run)
{
    Load load;
    std::optional<Sim> sim;
    std::optional<WineComPort> port;
    if (!run.sim_options.empty()) {
        std::vector<std::string> options = run.sim_options;
        options.insert(options.end(), {"--report", "REPORT.JSON"});
        sim = start_sim(dir, options);
        port.emplace(run.com, sim->line);
    }
    std::optional<PipedKeys> keys;
    if (run.keys)
        keys = PipedKeys{*run.keys, PROMPT};
    WineRun wine = run_dumputil_exe(dir, run.args, keys);
    EXPECT_FALSE(wine.timed_out) << shown(wine.out) << wine.err;
    EXPECT_EQ(wine.signal, 0);
    load.exit_code = wine.exit_code;
    load.out = wine.out;
    load.err = wine.err;
    load.wall_s = wine.wall_s;
    load.cpu_s = wine.cpu_s;
    if (sim)
        end_sim(*sim, with_lf_line_ends(load.out), &load);
    load.received = read_text_file(dir + "/RECEIVED.BIN");
    load.report = read_text_file(dir + "/REPORT.JSON");
    return load;
}

// The same run of the Linux program, in a folder of its own.
Load on_linux(const std::string& file_name, const Bytes& file, const Scenario& run)
{
    std::string dir = fixture_dir();
    if (!file_name.empty())
        write_fixture(dir, file_name, file);
    Load load;
    std::optional<Sim> sim;
    std::vector<std::string> env = {"DUMPUTIL_COM" + std::to_string(run.com) + "=" + dir + "/no-such-device"};
    if (!run.sim_options.empty()) {
        sim = start_sim(dir, run.sim_options);
        env = {"DUMPUTIL_COM" + std::to_string(run.com) + "=" + sim->line};
    }
    int keys[2] = {-1, -1};
    if (run.keys && pipe2(keys, O_CLOEXEC) != 0)
        ADD_FAILURE() << "no pipe for the keys";
    Process process = start_in(dir, "dumputil", run.args, env, keys[0]);
    if (run.keys) {
        close(keys[0]);
        EXPECT_TRUE(wait_for_output(process, PROMPT, 20000)) << output_so_far(process);
        if (write(keys[1], run.keys->data(), run.keys->size()) != static_cast<ssize_t>(run.keys->size()))
            ADD_FAILURE() << "the keys were not written";
        close(keys[1]);
    }
    ProcessResult result = finish_process(process, 120000);
    load.exit_code = result.exit_code;
    load.out = result.out;
    load.err = result.err;
    if (sim)
        end_sim(*sim, load.out, &load);
    load.received = read_text_file(dir + "/RECEIVED.BIN");
    return load;
}

// The Windows program's run and the Linux program's: the same screen, with
// the line ends of each.
Load same_screen_as_on_linux(const std::string& file_name, const Bytes& file, const Scenario& run)
{
    std::string dir = fixture_dir();
    if (!file_name.empty())
        write_fixture(dir, file_name, file);
    Load windows = under_wine(dir, run);
    Load linux = on_linux(file_name, file, run);
    EXPECT_EQ(windows.exit_code, linux.exit_code);
    EXPECT_EQ(shown(windows.out), shown(with_crlf_line_ends(linux.out)));
    return windows;
}

const std::string BANNER = std::string("ZELV Q7/Q9 System Data Dump Utility (for PCAT) ver. ") + DUMPUTIL_VERSION + "\n";
constexpr int PRESET = 2;
constexpr size_t THREE_PACKETS = 2500;

TEST(Wine, UsageTextAndACommandLineError)
{
    Load usage = same_screen_as_on_linux("", {}, Scenario{{}, {}, std::nullopt, 1});
    EXPECT_EQ(usage.exit_code, 0);
    EXPECT_EQ(usage.out.rfind(with_crlf_line_ends(std::string(BANNER) + " USAGE: DUMPUTIL [filename]"), 0), 0u)
        << shown(usage.out);
    EXPECT_EQ(usage.err, "");

    Load error = same_screen_as_on_linux("", {}, Scenario{{"/C5", "os"}, {}, std::nullopt, 1});
    EXPECT_EQ(error.exit_code, 1);
    EXPECT_EQ(error.out, with_crlf_line_ends(BANNER));
    EXPECT_EQ(error.err, "Bad COM No.");
}

TEST(Wine, LoadAt38400ArrivesIntact)
{
    Bytes file = system_image(PRESET, 0x0105, THREE_PACKETS, 3);
    Load load = same_screen_as_on_linux("PRESET.BIN", file, Scenario{{"preset", "/Y"}, {"--rate", "38400"}, std::nullopt, 1});
    EXPECT_EQ(load.exit_code, 0) << load.err;
    EXPECT_TRUE(ends_with(load.out, with_crlf_line_ends("\rTransmit packet=   2\rTransmit packet=   1"
                                                        "\rTransmit packet=   0" +
                                                        total_line(file) + "\nSuccess END\n")))
        << shown(load.out);
    EXPECT_EQ(load.err, "");
    EXPECT_EQ(load.sim.exit_code, 0) << load.sim.err;
    EXPECT_NE(load.sim.err.find("q7sim: image received intact\n"), std::string::npos) << load.sim.err;
    EXPECT_TRUE(load.received == std::string(file.begin(), file.end())) << "received " << load.received.size();
    EXPECT_NE(load.report.find("\"rates_used\": [38400]"), std::string::npos) << load.report;
}

// 100 KiB with /B4 into an instrument still at its power-on 38 400: the
// first request goes unanswered, the handshake at 38 400 moves the link to
// 115 200, and the whole file arrives at that rate.
TEST(Wine, HundredKibibytesAt115200ThroughTheHandshake)
{
    std::string dir = fixture_dir();
    Bytes file = system_image(PRESET, 0x0105, 100 * 1024, 5);
    write_fixture(dir, "PRESET.BIN", file);
    Load load = under_wine(dir, Scenario{{"preset", "/B4", "/Y"}, {"--rate", "38400"}, std::nullopt, 1});
    const std::string out = with_lf_line_ends(load.out);
    EXPECT_EQ(load.out, with_crlf_line_ends(out)) << "a line that does not end in CR LF";
    EXPECT_EQ(load.exit_code, 0) << shown(load.out) << load.err;
    EXPECT_NE(out.find("SERIAL  : COM=1  BAUD=115.2K[baud]  WAIT=0[ms]\n"), std::string::npos) << shown(out);
    EXPECT_NE(out.find("\n<Q7/Q9>\n SYSTEM ver.=02.01\n  PCM   ver.=01.00\n PRESET ver.=--.-- <<"
                       "\n  DEMO  ver.=--.--\n  IPL   ver.=01.05\nIt takes a few minutes."),
              std::string::npos)
        << shown(out);
    EXPECT_TRUE(ends_with(out, "\rTransmit packet=   1\rTransmit packet=   0" + total_line(file) + "\nSuccess END\n"))
        << shown(out);
    EXPECT_EQ(load.err, "");
    EXPECT_EQ(load.sim.exit_code, 0) << load.sim.err;
    EXPECT_NE(load.sim.err.find("q7sim: image received intact\n"), std::string::npos) << load.sim.err;
    EXPECT_TRUE(load.received == std::string(file.begin(), file.end())) << "received " << load.received.size();
    EXPECT_NE(load.report.find("\"rates_used\": [38400, 115200]"), std::string::npos) << load.report;
    // The program waits for the wire, it does not spin (about 4 % here).
    EXPECT_LT(load.cpu_s, 0.25 * load.wall_s) << load.cpu_s << " s of CPU in " << load.wall_s << " s";
    RecordProperty("cpu_share", std::to_string(load.cpu_s / load.wall_s));
    std::printf("dumputil.exe: %.2f s of CPU in %.2f s\n", load.cpu_s, load.wall_s);
}

// A COM port whose mapping points at nothing: the program names the port,
// the Windows device and the reason, as on Linux, also for a port named by
// DUMPUTIL_COMn without the \\.\ prefix. A port's name as Windows users
// type it opens that port (Wine opens it and then finds nothing behind
// it); any other name is the one given, which Windows does not find.
TEST(Wine, RefusedPortNamesTheDeviceAndTheReason)
{
    struct Row {
        std::vector<std::string> env;
        const char* device;
        const char* reason; // a regular expression
    };
    const char* ANY = "[^\r\n]*[^ \r\n]";
    const Row rows[] = {
        {{}, "\\\\.\\COM2", ANY},
        {{"DUMPUTIL_COM2=COM3"}, "\\\\.\\COM3", ANY},
        {{"DUMPUTIL_COM2=COM3:"}, "\\\\.\\COM3", "Invalid function"},
        {{"DUMPUTIL_COM2= COM03 "}, "\\\\.\\COM3", "Invalid function"},
        {{"DUMPUTIL_COM2=COM3::"}, "\\\\.\\COM3::", "File not found"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.device);
        std::string dir = fixture_dir();
        WineRun run = run_dumputil_exe(dir, {"os", "/C2"}, std::nullopt, row.env);
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.out, with_crlf_line_ends(std::string(BANNER) +
                                               "\nFILENAME: \"OS.BIN\"\n"
                                               "SERIAL  : COM=2  BAUD=38.4K[baud]  WAIT=0[ms]\n\n"
                                               "Port open error occured.\n"))
            << shown(run.out);
        std::regex line(std::string("dumputil: COM2: ") + std::regex_replace(row.device, std::regex(R"(\\)"), R"(\\)") +
                        ": " + row.reason + "\r\nCOM 2 not exist or unable to use\\.\r\n");
        EXPECT_TRUE(std::regex_match(run.err, line)) << shown(run.err);
    }
}

// The instrument answers packet 1 with a checksum error: the load ends
// there, with the Linux program's screen.
TEST(Wine, StatusErrorReplyEndsTheLoad)
{
    Bytes file = system_image(PRESET, 0x0105, THREE_PACKETS, 7);
    Load load = same_screen_as_on_linux(
        "PRESET.BIN", file, Scenario{{"preset", "/Y"}, {"--rate", "38400", "--packet-status", "1=2"}, std::nullopt, 1});
    EXPECT_EQ(load.exit_code, 1);
    EXPECT_TRUE(ends_with(load.out, with_crlf_line_ends("\rTransmit packet=   1\nWooooops!!! Checksum error occured!\n"
                                                        "\nFailure END\n")))
        << shown(load.out);
    EXPECT_EQ(load.sim.exit_code, 1) << load.sim.err;
}

// Keys from a pipe answer the confirmation prompt: 'y' loads, any other
// key quits before anything is sent. The pipe is one that Windows made
// (piped_keys.exe): Wine cannot look into a pipe from Linux.
TEST(Wine, PromptAnsweredFromPipedInput)
{
    Bytes file = system_image(PRESET, 0x0105, THREE_PACKETS, 9);
    Load yes = same_screen_as_on_linux("PRESET.BIN", file,
                                       Scenario{{"preset"}, {"--rate", "38400"}, "y", 1});
    EXPECT_EQ(yes.exit_code, 0);
    EXPECT_NE(yes.out.find(with_crlf_line_ends("\nDo you really want to load the file? 'y'=load.\n"
                                               "It takes a few minutes. You can stop [Ctrl+C]\n")),
              std::string::npos)
        << shown(yes.out);
    EXPECT_TRUE(ends_with(yes.out, with_crlf_line_ends(total_line(file) + "\nSuccess END\n"))) << shown(yes.out);
    EXPECT_TRUE(yes.received == std::string(file.begin(), file.end())) << "received " << yes.received.size();

    Load no = same_screen_as_on_linux("PRESET.BIN", file,
                                      Scenario{{"preset"}, {"--rate", "38400"}, "n", 1});
    EXPECT_EQ(no.exit_code, 0);
    EXPECT_TRUE(ends_with(no.out, with_crlf_line_ends("\nDo you really want to load the file? 'y'=load.\nQuit.\n")))
        << shown(no.out);
    EXPECT_EQ(no.received.size(), 0u);
    EXPECT_EQ(no.report.find("\"data_block\""), std::string::npos) << no.report;
}

} // namespace
