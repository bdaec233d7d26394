// The built programs on a real terminal of their own (a pseudo-terminal
// that is their controlling terminal and their standard input, output and
// error, as in a login's shell): that terminal is never taken for the
// instrument's port, under any of its names, and nothing meant for an
// instrument reaches the screen.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/pty.h"

namespace {

struct TerminalRun {
    int exit_code = -1;
    std::string screen; // all that the program wrote on its terminal
};

int64_t now_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1'000'000;
}

// Runs program in a session of its own whose controlling terminal is the
// pair's slave, with env added; what it writes there is read from the master.
TerminalRun run_on_terminal(PtyPair& pty, const std::string& program, const std::vector<std::string>& args,
                            const std::vector<std::string>& env)
{
    TerminalRun run;
    pid_t pid = fork();
    if (pid == 0) {
        setsid();
        int slave = open(pty.slave_path.c_str(), O_RDWR); // the first terminal opened controls the session
        if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0)
            _exit(126);
        for (int fd = 0; fd <= 2; ++fd)
            dup2(slave, fd);
        if (slave > 2)
            close(slave);
        for (const std::string& entry : env)
            putenv(const_cast<char*>(entry.c_str()));
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int64_t deadline = now_ms() + 20000;
    int status = 0;
    bool ended = false;
    while (now_ms() < deadline) {
        struct pollfd master = {pty.master, POLLIN, 0};
        if (poll(&master, 1, 50) > 0 && (master.revents & POLLIN)) {
            char buffer[4096];
            ssize_t n = read(pty.master, buffer, sizeof buffer);
            if (n > 0)
                run.screen.append(buffer, static_cast<size_t>(n));
            continue;
        }
        // Once it has ended and the terminal holds nothing more.
        if (ended)
            break;
        ended = waitpid(pid, &status, WNOHANG) == pid;
    }
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(PortChoice, TheProgramsOwnTerminalIsNoInstrumentsPort)
{
    for (const char* name : {"/dev/tty", ""}) {
        PtyPair pty;
        std::string device = name[0] ? name : pty.slave_path; // "": the terminal's own name
        SCOPED_TRACE(device);
        std::string env = "DUMPUTIL_COM1=" + device;
        TerminalRun load = run_on_terminal(pty, built_binary("dumputil"), {"os", "/Y"}, {env});
        EXPECT_EQ(load.exit_code, 1) << load.screen;
        EXPECT_NE(load.screen.find("dumputil: COM1: " + device +
                                   ": the terminal this program runs in, not an instrument's port\n"),
                  std::string::npos)
            << load.screen;
        EXPECT_NE(load.screen.find("Port open error occured."), std::string::npos) << load.screen;
        // No byte of a request reached the screen.
        EXPECT_EQ(load.screen.find('\xF0'), std::string::npos) << load.screen;

        TerminalRun listing = run_on_terminal(pty, built_binary("dumputil-ports"), {}, {env});
        EXPECT_EQ(listing.exit_code, 0);
        EXPECT_NE(listing.screen.find("  COM1  " + device +
                                      ", set by DUMPUTIL_COM1: the terminal this program runs in, not an "
                                      "instrument's port\n"),
                  std::string::npos)
            << listing.screen;
    }
}

// Set but empty (a link read from an empty file), the variable would have
// meant the default device, on many machines the kernel's console.
// A program that took the empty value for the default would open that
// device: it runs where no serial device of the machine can be reached.
TEST(PortChoice, AnEmptyVariableIsRefusedNotTakenForTheDefault)
{
    ProcessResult load = run_process(std::string(DUMPUTIL_SOURCE_DIR) + "/scripts/without-serial-devices",
                                     {built_binary("dumputil"), "os", "/Y"}, {"DUMPUTIL_COM1="});
    if (load.err.find("without-serial-devices: ") != std::string::npos)
        GTEST_SKIP() << load.err;
    EXPECT_EQ(load.exit_code, 1);
    EXPECT_NE(load.err.find("dumputil: COM1: \"\": DUMPUTIL_COM1 is set but empty\n"), std::string::npos)
        << load.err;
    EXPECT_EQ(load.err.find("/dev/ttyS0"), std::string::npos) << load.err;
}

// Every program a test starts has each COMn chosen: the test's own, or a
// path where no device is, never the machine's device behind a default.
TEST(PortChoice, ATestsProgramsNeverGetADefaultPort)
{
    unsetenv("DUMPUTIL_COM3");
    setenv("DUMPUTIL_COM4", "/dev/pts/9999", 1);
    std::vector<std::string> env = child_environment({"DUMPUTIL_COM1=/tmp/line", "DUMPUTIL_COM2="});
    unsetenv("DUMPUTIL_COM4");
    auto values = [&](const std::string& name) {
        std::vector<std::string> found;
        for (const auto& entry : env)
            if (entry.rfind(name + "=", 0) == 0)
                found.push_back(entry.substr(name.size() + 1));
        return found;
    };
    EXPECT_EQ(values("DUMPUTIL_COM1"), std::vector<std::string>{"/tmp/line"});
    EXPECT_EQ(values("DUMPUTIL_COM2"), std::vector<std::string>{""});
    EXPECT_EQ(values("DUMPUTIL_COM3"), std::vector<std::string>{NO_PORT_CHOSEN});
    EXPECT_EQ(values("DUMPUTIL_COM4"), std::vector<std::string>{"/dev/pts/9999"});
}

} // namespace
