#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/wait.h>
#include <iterator>
#include <string>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "hostline/host_tty_speed.h"
#include "sim/link.h"
#include "tests/sim/sim_blocks.h"
#include "tests/support/process.h"
#include "tests/support/pty.h"
#include "version.h"

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The host's side, as the program opens it: raw, at baud.
int open_host(const std::string& path, uint32_t baud)
{
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct termios tio;
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    tcsetattr(fd, TCSANOW, &tio);
    host_tty_set_speed(fd, baud);
    return fd;
}

Bytes exchange(int fd, const Bytes& message, size_t expect, int timeout_ms = 1000)
{
    EXPECT_EQ(write(fd, message.data(), message.size()), static_cast<ssize_t>(message.size()));
    std::string got = read_for(fd, expect, timeout_ms);
    return Bytes(got.begin(), got.end());
}

std::string first_line(const Process& p)
{
    for (int i = 0; i < 500; ++i) {
        std::string out = output_so_far(p);
        size_t nl = out.find('\n');
        if (nl != std::string::npos)
            return out.substr(0, nl);
        struct timespec ts = {0, 10'000'000};
        nanosleep(&ts, nullptr);
    }
    return "";
}

// The road of one load at 115 200 baud against an instrument at 38 400: a
// silent first query, the handshake on a reopened line, the load on a third
// opening and a restart sent just before the last close.
TEST(Q7simPty, LoadThroughTheFallbackIsSavedIntact)
{
    std::string dir = new_temp_dir("q7sim-pty");
    ASSERT_FALSE(dir.empty());
    Process sim = start_process(built_binary("q7sim"),
                                {"--save", dir + "/saved.bin", "--report", dir + "/report.json",
                                 "--link-file", dir + "/link", "--grace-ms", "400"});
    std::string path = first_line(sim);
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(slurp(dir + "/link"), path + "\n");

    int fd = open_host(path, 115200);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(exchange(fd, VERSION_REQUEST, 1, 400).empty());
    close(fd);

    fd = open_host(path, 38400);
    ASSERT_GE(fd, 0);
    Bytes id = exchange(fd, IDENTITY_REQUEST, 15);
    ASSERT_EQ(id.size(), 15u);
    EXPECT_EQ(id[2] & 0x0F, 0);
    Bytes rc = exchange(fd, rate_change(0, 0x7F), 8);
    ASSERT_EQ(rc.size(), 8u);
    EXPECT_EQ(Bytes(rc.begin() + 4, rc.begin() + 7), (Bytes{0x0E, 0x00, 0x02}));
    EXPECT_EQ(exchange(fd, rate_change(0, 0x00), 8).size(), 8u);
    close(fd);

    fd = open_host(path, 115200);
    ASSERT_GE(fd, 0);
    Bytes versions = exchange(fd, VERSION_REQUEST, 16);
    ASSERT_EQ(versions.size(), 16u);
    EXPECT_EQ(Bytes(versions.begin() + 5, versions.begin() + 15),
              (Bytes{0x01, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x05, 0x01}));
    Bytes ready = exchange(fd, prepare(0), 7);
    ASSERT_EQ(ready.size(), 7u);
    EXPECT_EQ(ready[5], 0x00);
    Bytes ack = exchange(fd, EXAMPLE_BLOCK, 7);
    ASSERT_EQ(ack.size(), 7u);
    EXPECT_EQ(ack[5], 0x00);
    ASSERT_EQ(write(fd, RESTART.data(), RESTART.size()), static_cast<ssize_t>(RESTART.size()));
    close(fd);

    ProcessResult r = finish_process(sim, 10000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("image received intact"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(dir + "/saved.bin"), std::string(EXAMPLE_FILE.begin(), EXAMPLE_FILE.end()));
    std::string report = slurp(dir + "/report.json");
    EXPECT_NE(report.find("\"restart_seen\": true"), std::string::npos) << report;
    EXPECT_NE(report.find("\"rates_used\": [38400, 115200]"), std::string::npos) << report;
    EXPECT_TRUE(remove_temp_dir(dir));
}

// A host that only asks for the versions and goes away does not end the
// session; one that opens, writes a whole load with a restart behind it and
// closes at once, quicker than the instrument looks at the line, is heard
// in full, and its close ends the session.
TEST(Q7simPty, SessionLastsUntilALoadAndHearsAHostThatCameAndWent)
{
    std::string dir = new_temp_dir("q7sim-pty");
    ASSERT_FALSE(dir.empty());
    Process sim = start_process(built_binary("q7sim"),
                                {"--save", dir + "/saved.bin", "--report", dir + "/report.json", "--grace-ms", "200"});
    std::string path = first_line(sim);
    ASSERT_FALSE(path.empty());

    // Asked at another speed than the instrument's, as the fallback's first query.
    int fd = open_host(path, 115200);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(exchange(fd, VERSION_REQUEST, 1, 300).empty());
    close(fd);
    struct timespec past_grace = {0, 600'000'000};
    nanosleep(&past_grace, nullptr);
    int status = 0;
    EXPECT_EQ(waitpid(sim.pid, &status, WNOHANG), 0) << "q7sim ended before any load";

    fd = open_host(path, 38400);
    ASSERT_GE(fd, 0);
    Bytes load = prepare(0);
    load.insert(load.end(), EXAMPLE_BLOCK.begin(), EXAMPLE_BLOCK.end());
    load.insert(load.end(), RESTART.begin(), RESTART.end());
    ASSERT_EQ(write(fd, load.data(), load.size()), static_cast<ssize_t>(load.size()));
    close(fd);

    ProcessResult r = finish_process(sim, 10000);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(slurp(dir + "/saved.bin"), std::string(EXAMPLE_FILE.begin(), EXAMPLE_FILE.end()));
    std::string report = slurp(dir + "/report.json");
    EXPECT_NE(report.find("\"restart_seen\": true"), std::string::npos) << report;
    EXPECT_TRUE(remove_temp_dir(dir));
}

} // namespace

namespace {

// With --line-time the bytes of one write reach the instrument one after
// another, a byte's wire time apart (10 bits at 38 400 baud: 260 us);
// without it they all come at once.
TEST(Q7simPty, LineTimeHoldsEachByteUntilAWireWouldHaveCarriedIt)
{
    const struct {
        bool line_time;
        double least_span_ms, most_span_ms;
    } rows[] = {{true, 10.0, 200.0}, {false, 0.0, 0.0}};
    // Ten requests in one write: 60 bytes, 15.6 ms on a wire.
    Bytes requests;
    for (int i = 0; i < 10; ++i)
        requests.insert(requests.end(), VERSION_REQUEST.begin(), VERSION_REQUEST.end());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line_time ? "--line-time" : "without");
        std::string dir = new_temp_dir("q7sim-pty");
        ASSERT_FALSE(dir.empty());
        std::vector<std::string> args = {"--trace", dir + "/trace", "--grace-ms", "100"};
        if (row.line_time)
            args.push_back("--line-time");
        Process sim = start_process(built_binary("q7sim"), args);
        std::string path = first_line(sim);
        ASSERT_FALSE(path.empty());
        int fd = open_host(path, 38400);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(exchange(fd, requests, 160).size(), 160u);
        close(fd);
        kill(sim.pid, SIGTERM);
        finish_process(sim, 5000);
        // "<ms> host>sim XX @38400" for each byte the host sent.
        std::vector<double> at;
        std::ifstream trace(dir + "/trace");
        for (std::string line; std::getline(trace, line);)
            if (line.find("host>sim") != std::string::npos)
                at.push_back(std::stod(line));
        ASSERT_EQ(at.size(), requests.size());
        EXPECT_GE(at.back() - at.front(), row.least_span_ms);
        EXPECT_LE(at.back() - at.front(), row.most_span_ms);
        EXPECT_TRUE(remove_temp_dir(dir));
    }
}

// A host that holds the line but reads nothing: the line takes what its
// buffers hold and then no more, and the count says how much left.
TEST(Q7simPty, AWriteTheLineStopsTakingCountsOnlyWhatLeft)
{
    SimLink link;
    std::string error;
    ASSERT_EQ(link_open_pty(link, &error), 0) << error;
    int host = open(link.path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(host, 0);
    link.host_holds = true;
    std::vector<uint8_t> reply(1 << 20, 0x55);
    size_t sent = link_write(link, reply.data(), reply.size());
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, reply.size());
    close(host);
    link_close(link);
}

} // namespace

namespace {

// --help and --version print on standard output and end at once, opening
// no line: the option list, and the version as its one line.
TEST(Q7simPty, HelpAndVersionPrintTheirTextAndEndAtOnce)
{
    const struct {
        const char* word;
        std::string begins;
        bool whole;
    } rows[] = {
        {"--help", "usage: q7sim [options]\n", false},
        {"--version", std::string("q7sim ") + DUMPUTIL_VERSION + "\n", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.word);
        ProcessResult r = run_process(built_binary("q7sim"), {row.word}, {}, "", 5000);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(row.whole ? r.out : r.out.substr(0, row.begins.size()), row.begins);
        EXPECT_EQ(r.err, "");
    }
}

} // namespace
