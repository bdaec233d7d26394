// A host device that stops taking bytes or settings, through the host
// backend's own operations over a real pseudo-terminal: reported once, and
// from then on the port is dead (nothing received, writes dropped).
#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <ostream>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "hostline/line_backend.h"
#include "tests/support/child.h"
#include "tests/support/pty.h"

namespace {

const LineBackend& host = *host_backend();
// A process that a row leaves running, ended after the checks.
pid_t helper = 0;

// The descriptor this process holds on path, or -1.
int descriptor_of(const std::string& path)
{
    DIR* folder = opendir("/proc/self/fd");
    if (!folder)
        return -1;
    int found = -1;
    while (dirent* entry = readdir(folder)) {
        char target[PATH_MAX];
        std::string link = std::string("/proc/self/fd/") + entry->d_name;
        ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, static_cast<size_t>(n)) == path)
            found = atoi(entry->d_name);
    }
    closedir(folder);
    return found;
}

// Nobody reads the master: the kernel's buffer fills, then the host
// layer's queue.
int fill_the_queue(const PtyPair& pty)
{
    for (int i = 0; i < (1 << 20); ++i)
        host.send(1, 0x55, 0, 0);
    return pty.master;
}

// The line's terminal becomes this process's controlling terminal with
// another process group in the foreground. A background group that no
// shell could resume (orphaned) has every settings call refused with EIO,
// while reading the settings still works.
int refuse_settings(const PtyPair& pty)
{
    // The device's own descriptor: exclusive use refuses another open.
    int tty = descriptor_of(pty.slave_path);
    if (tty < 0 || setsid() < 0 || ioctl(tty, TIOCSCTTY, 0) != 0)
        return -1;
    helper = fork();
    if (helper == 0) {
        setpgid(0, 0);
        for (;;)
            pause();
    }
    setpgid(helper, helper);
    if (tcsetpgrp(tty, helper) != 0)
        return -1;
    host.line_settings(1, 38400, 0x03);
    return pty.master;
}

// The device's descriptor turns into a socket underneath: no tty calls work.
int replace_by_socket(const PtyPair& pty)
{
    int device = descriptor_of(pty.slave_path);
    int ends[2];
    if (device < 0 || socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0 || dup2(ends[1], device) < 0)
        return -1;
    close(ends[1]);
    host.line_settings(1, 38400, 0x03);
    return ends[0];
}

struct DeadCase {
    const char* name;
    // Makes the open device fail; returns the descriptor of its far end.
    int (*fail_device)(const PtyPair& pty);
    const char* reason;
};

void PrintTo(const DeadCase& row, std::ostream* os) { *os << row.name; }

class DeadDevice : public ::testing::TestWithParam<DeadCase> {};

TEST_P(DeadDevice, IsReportedOnceThenNothingIsReceivedOrWritten)
{
    const DeadCase row = GetParam();
    PtyPair pty;
    ChildResult r = run_in_child([&] {
        setenv("DUMPUTIL_COM1", pty.slave_path.c_str(), 1);
        host.reset();
        if (!host.probe(1))
            return 2;
        host.commit(1);
        host.line_settings(1, 115200, 0x03);
        int far_end = row.fail_device(pty);
        if (far_end < 0)
            return 3;
        // What the device took before it failed does not count.
        read_for(far_end, SIZE_MAX, 500);

        // Each of these would fail again on a live port.
        host.line_settings(1, 9600, 0x03);
        for (int i = 0; i < 16; ++i)
            host.send(1, 0x66, 0, 0);
        host.poll();
        host.sleep_until(host.now_ns() + 100'000'000);
        if (!read_for(far_end, 1, 300).empty())
            return 4;
        if (write(far_end, "abc", 3) != 3)
            return 5;
        host.sleep_until(host.now_ns() + 100'000'000);
        host.poll();
        bool before_sent = false;
        if (host.take_byte(1, host.now_ns(), &before_sent) != -1)
            return 6;
        host.close(1, false);
        if (helper > 0) {
            kill(helper, SIGKILL);
            waitpid(helper, nullptr, 0);
        }
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "dumputil: COM1: " + pty.slave_path + ": " + row.reason + "\n");
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeadDevice,
    ::testing::Values(DeadCase{"FullQueue", fill_the_queue, "the device takes no more bytes"},
                      DeadCase{"SettingsRefused", refuse_settings,
                               "cannot set the line's data bits, parity and stop bits: Input/output error"},
                      DeadCase{"NotATtyUnderneath", replace_by_socket,
                               "cannot set the line's data bits, parity and stop bits: Inappropriate ioctl for device"}),
    [](const ::testing::TestParamInfo<DeadCase>& info) { return std::string(info.param.name); });

} // namespace
