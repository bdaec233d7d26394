// Whole loads with the built dumputil against the built q7sim over real
// pseudo-terminals.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "tests/e2e/pty_sim.h"
#include "tests/support/pty.h"
#include "tests/support/screen_text.h"
#include "tests/support/transfer_support.h"

namespace {

std::string total_line(const Bytes& file)
{
    char text[32];
    std::snprintf(text, sizeof text, "\nTotal Check Sum= %02Xh", expected_stream(file, false).back());
    return text;
}

struct Load {
    ProcessResult dumputil;
    ProcessResult sim;
    std::string received;
};

// One load of file (named by its kind's usual name) with the switches given,
// q7sim started with its options; both must end within a minute and a half.
Load run_load(const Bytes& file, const std::string& name, const std::vector<std::string>& switches,
              const std::vector<std::string>& sim_options, int com = 1)
{
    std::string dir = fixture_dir();
    write_fixture(dir, name, file);
    Sim sim = start_sim(dir, sim_options);
    std::vector<std::string> args = {name.substr(0, name.find('.'))};
    args.insert(args.end(), switches.begin(), switches.end());
    Process dumputil =
        start_in(dir, "dumputil", args, {"DUMPUTIL_COM" + std::to_string(com) + "=" + sim.line});
    Load load;
    load.dumputil = finish_process(dumputil, 90000);
    // Without a load the instrument's session goes on: stop it.
    if (load.dumputil.out.find("\nIt takes a few minutes.") == std::string::npos)
        kill(sim.process.pid, SIGTERM);
    load.sim = finish_process(sim.process, 10000);
    load.received = read_text_file(dir + "/RECEIVED.BIN");
    return load;
}

} // namespace

TEST(EndToEnd, HundredKibibytesAt115200ArriveByteForByte)
{
    Bytes file = system_image(2, 0x0105, 100 * 1024);
    Load load = run_load(file, "PRESET.BIN", {"/B4", "/Y"}, {"--rate", "115200"});
    EXPECT_EQ(load.dumputil.exit_code, 0) << load.dumputil.out << load.dumputil.err;
    EXPECT_TRUE(ends_with(load.dumputil.out, total_line(file) + "\nSuccess END\n")) << load.dumputil.out;
    EXPECT_EQ(load.dumputil.err, "");
    EXPECT_EQ(load.sim.exit_code, 0) << load.sim.err;
    EXPECT_TRUE(load.received == std::string(file.begin(), file.end())) << "received " << load.received.size();
}

TEST(EndToEnd, ThreePacketsAtEachOtherRate)
{
    struct Row {
        const char* rate_switch;
        const char* baud;
    };
    const Row rows[] = {{"/B1", "28800"}, {"/B2", "38400"}, {"/B3", "57600"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.baud);
        Bytes file = system_image(3, 0x0200, 2500, 7);
        Load load = run_load(file, "DEMO.BIN", {row.rate_switch, "/Y"}, {"--rate", row.baud});
        EXPECT_EQ(load.dumputil.exit_code, 0) << load.dumputil.out << load.dumputil.err;
        EXPECT_TRUE(ends_with(load.dumputil.out,
                              "\rTransmit packet=   2\rTransmit packet=   1\rTransmit packet=   0" +
                                  total_line(file) + "\nSuccess END\n"))
            << load.dumputil.out;
        EXPECT_EQ(load.sim.exit_code, 0) << load.sim.err;
        EXPECT_TRUE(load.received == std::string(file.begin(), file.end()));
    }
}

// The file named by an absolute path, as a shell's completion writes it,
// from another folder, in other letter case than on disk.
TEST(EndToEnd, FileNamedByAnAbsolutePathLoads)
{
    std::string dir = fixture_dir();
    Bytes file = system_image(2, 0x0105, 2500, 3);
    write_fixture(dir, "PRESET.BIN", file);
    Sim sim = start_sim(dir, {"--rate", "115200"});
    std::string name = dir + "/Preset.bin";
    Process dumputil = start_in(fixture_dir(), "dumputil", {"/B4", name, "/Y"}, {"DUMPUTIL_COM1=" + sim.line});
    ProcessResult result = finish_process(dumputil, 90000);
    ProcessResult sim_result = finish_process(sim.process, 10000);

    std::string shown = name;
    for (char& c : shown)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_NE(result.out.find("\nFILENAME: \"" + shown + "\"\n"), std::string::npos) << result.out;
    EXPECT_TRUE(ends_with(result.out, total_line(file) + "\nSuccess END\n")) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(sim_result.exit_code, 0) << sim_result.err;
    EXPECT_TRUE(read_text_file(dir + "/RECEIVED.BIN") == std::string(file.begin(), file.end()));
}

// os /C2 /B4 with the instrument still at 38 400: the fallback's close,
// reopen at 38 400, handshake, close and reopen at 115 200 on one device.
TEST(EndToEnd, HandshakeRoadOfOneLoad)
{
    Bytes file = system_image(0, 0x0300, 3000, 5);
    Load load = run_load(file, "OS.BIN", {"/C2", "/B4"}, {"--rate", "38400"}, 2);
    // Standard input is not a terminal: its end answers the prompt with a key that is not 'y'.
    EXPECT_EQ(load.dumputil.exit_code, 0);
    EXPECT_TRUE(ends_with(load.dumputil.out, "\nDo you really want to load the file? 'y'=load.\nQuit.\n"))
        << load.dumputil.out;

    load = run_load(file, "OS.BIN", {"/C2", "/B4", "/Y"}, {"--rate", "38400"}, 2);
    EXPECT_EQ(load.dumputil.exit_code, 0) << load.dumputil.out << load.dumputil.err;
    const std::string& out = load.dumputil.out;
    EXPECT_NE(out.find("SERIAL  : COM=2  BAUD=115.2K[baud]  WAIT=0[ms]\n"), std::string::npos) << out;
    EXPECT_NE(out.find("\n<Q7/Q9>\n SYSTEM ver.=02.01 <<\n  PCM   ver.=01.00\n PRESET ver.=--.--"
                       "\n  DEMO  ver.=--.--\n  IPL   ver.=01.05\nIt takes a few minutes."),
              std::string::npos)
        << out;
    EXPECT_TRUE(ends_with(out, total_line(file) + "\nSuccess END\n")) << out;
    EXPECT_EQ(load.sim.exit_code, 0) << load.sim.err;
    EXPECT_TRUE(load.received == std::string(file.begin(), file.end()));
}

// Ctrl+C from elsewhere while packets go out: the program ends with its
// message, and both its terminal and the serial device are as before.
TEST(EndToEnd, InterruptMidTransferRestoresTerminalAndDevice)
{
    std::string dir = fixture_dir();
    Bytes file = system_image(2, 0x0105, 60 * 1024);
    write_fixture(dir, "PRESET.BIN", file);
    // A long grace period keeps the line up after the program's close, for the check below.
    Sim sim = start_sim(dir, {"--rate", "38400", "--grace-ms", "5000"});

    PtyPair terminal;
    int terminal_slave = open(terminal.slave_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal_slave, 0);
    struct termios terminal_before;
    ASSERT_EQ(tcgetattr(terminal_slave, &terminal_before), 0);

    int device = open(sim.line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(device, 0);
    struct termios device_before;
    ASSERT_EQ(tcgetattr(device, &device_before), 0);
    close(device);

    ChildStreams streams;
    streams.stdin_fd = terminal_slave;
    streams.own_terminal = true;
    Process dumputil = start_with(dir, "dumputil", {"preset", "/Y"}, {"DUMPUTIL_COM1=" + sim.line}, streams);
    ASSERT_TRUE(wait_for_output(dumputil, "\rTransmit packet=  57", 60000)) << output_so_far(dumputil);
    kill(dumputil.pid, SIGINT);
    ProcessResult result = finish_process(dumputil, 10000);

    EXPECT_EQ(result.exit_code, 1);
    EXPECT_TRUE(ends_with(result.out, "aborted by user.\n")) << result.out;

    struct termios terminal_after;
    ASSERT_EQ(tcgetattr(terminal_slave, &terminal_after), 0);
    EXPECT_EQ(terminal_after.c_lflag, terminal_before.c_lflag);
    EXPECT_EQ(terminal_after.c_iflag, terminal_before.c_iflag);
    EXPECT_EQ(std::memcmp(terminal_after.c_cc, terminal_before.c_cc, sizeof terminal_before.c_cc), 0);
    close(terminal_slave);

    // The device opens again (its exclusive use was given up) and holds its
    // settings from before the run.
    device = open(sim.line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(device, 0) << std::strerror(errno);
    struct termios device_after;
    ASSERT_EQ(tcgetattr(device, &device_after), 0);
    EXPECT_EQ(device_after.c_cflag, device_before.c_cflag);
    EXPECT_EQ(cfgetospeed(&device_after), cfgetospeed(&device_before));
    EXPECT_EQ(device_after.c_lflag, device_before.c_lflag);
    close(device);
    finish_process(sim.process, 10000);
}

// A SIGINT from elsewhere at the confirmation prompt (with the program's
// own terminal raw, or with keys from a pipe that sends nothing) is the
// key Ctrl+C: "Quit.", exit 0, at once, and nothing goes to the instrument
// after the version query.
TEST(EndToEnd, InterruptAtThePromptQuitsAtOnce)
{
    for (bool on_terminal : {false, true}) {
        SCOPED_TRACE(on_terminal ? "terminal" : "silent pipe");
        std::string dir = fixture_dir();
        Bytes file = system_image(2, 0x0105, 3000);
        write_fixture(dir, "PRESET.BIN", file);
        Sim sim = start_sim(dir, {"--rate", "38400", "--report", "REPORT.JSON"});
        PtyPair terminal;
        int keys[2] = {-1, -1};
        int input;
        if (on_terminal) {
            input = open(terminal.slave_path.c_str(), O_RDWR | O_NOCTTY);
        } else {
            ASSERT_EQ(pipe(keys), 0);
            input = keys[0];
        }
        ASSERT_GE(input, 0);
        ChildStreams streams;
        streams.stdin_fd = input;
        streams.own_terminal = on_terminal;
        Process dumputil = start_with(dir, "dumputil", {"preset"}, {"DUMPUTIL_COM1=" + sim.line}, streams);
        close(input);
        ASSERT_TRUE(wait_for_output(dumputil, "'y'=load.", 20000)) << output_so_far(dumputil);
        usleep(200 * 1000);
        kill(dumputil.pid, SIGINT);
        struct timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        ProcessResult result = finish_process(dumputil, 10000);
        clock_gettime(CLOCK_MONOTONIC, &end);
        if (keys[1] >= 0)
            close(keys[1]);
        kill(sim.process.pid, SIGTERM);
        ProcessResult sim_result = finish_process(sim.process, 10000);

        long ms = (end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1'000'000;
        EXPECT_LT(ms, 1000 + 250); // the close keeps the line 100 ms after the last write
        EXPECT_EQ(result.exit_code, 0);
        EXPECT_TRUE(ends_with(result.out, "\nDo you really want to load the file? 'y'=load.\nQuit.\n")) << result.out;
        EXPECT_EQ(result.err, "");
        std::string report = read_text_file(dir + "/REPORT.JSON");
        EXPECT_NE(report.find("\"version_request\""), std::string::npos) << report;
        EXPECT_EQ(report.find("\"prepare_load\""), std::string::npos) << report;
        EXPECT_EQ(report.find("\"data_block\""), std::string::npos) << report;
        (void)sim_result;
    }
}

// Replies that reach the program cut before their code, or twice over: a
// load ends in "Success END" only when the instrument holds the image.
TEST(EndToEnd, CutAndDoubledRepliesNeverPassForSuccess)
{
    struct Row {
        const char* name;
        std::vector<std::string> sim_options;
        const char* end;
        int exit_code;
    };
    const Row rows[] = {
        {"last reply cut", {"--cut-status", "0"}, "\nWooooops!!! Undefined ID occured!\n\nFailure END\n", 1},
        {"refusal of the last packet cut", {"--packet-status", "0=2", "--cut-status", "0"},
         "\nWooooops!!! Undefined ID occured!\n\nFailure END\n", 1},
        {"first reply cut", {"--cut-status", "2"}, "\nWooooops!!! Undefined ID occured!\n\nFailure END\n", 1},
        {"doubled replies", {"--double-replies"}, "\nSuccess END\n", 0},
        {"doubled replies, last packet refused", {"--double-replies", "--packet-status", "0=2"},
         "\nWooooops!!! Checksum error occured!\n\nFailure END\n", 1},
    };
    Bytes file = system_image(2, 0x0105, 2500, 9);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> options = {"--rate", "115200"};
        options.insert(options.end(), row.sim_options.begin(), row.sim_options.end());
        Load load = run_load(file, "PRESET.BIN", {"/B4", "/Y", "/R"}, options);
        EXPECT_EQ(load.dumputil.exit_code, row.exit_code) << load.dumputil.out << load.dumputil.err;
        EXPECT_TRUE(ends_with(load.dumputil.out, row.end)) << load.dumputil.out;
        if (row.exit_code == 0) {
            EXPECT_TRUE(load.received == std::string(file.begin(), file.end()));
        }
        EXPECT_EQ(load.sim.exit_code, row.exit_code == 0 ? 0 : 1) << load.sim.err;
    }
}
