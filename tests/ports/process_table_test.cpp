// The holders of a busy port from a made-up process table walked through
// the calls that process_table_macos.cpp fills with libproc's. Pure code:
// it runs on every host.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "ports/process_table.h"

namespace {

constexpr int SELF = 100;

struct FakeProcess {
    int pid;
    const char* command; // nullptr: not told
    bool hidden;         // another user's, to an ordinary user
    const char* files[3];
};

// Listed as the host lists them, in no order of ids; 0 is the kernel's.
const FakeProcess PROCESSES[] = {
    {5003, "cat", false, {"/dev/cu.wchusbserial1420"}},
    {4300, "screen", false, {"/dev/null", "/dev/tty.usbserial-A50285BI"}}, // the dial-in twin
    {0, "kernel_task", false, {"/dev/cu.usbserial-A50285BI"}},
    {SELF, "dumputil", false, {"/dev/cu.usbserial-A50285BI"}},
    {4301, "zsh", false, {"/dev/ttys003", "/dev/cu.usbserial-A50285BIX"}},
    {500, "minicom", true, {"/dev/cu.usbserial-A50285BI"}},
    {4242, nullptr, false, {"/Users/q7/firmware.bin", "/dev/cu.usbserial-A50285BI"}},
    {5005, "cat", false, {"/dev/cu.wchusbserial1420"}},
    {5001, "cat", false, {"/dev/cu.wchusbserial1420"}},
    {5004, "cat", false, {"/dev/tty.wchusbserial1420"}},
    {5002, "cat", false, {"/dev/cu.wchusbserial1420"}},
};
constexpr int PROCESS_COUNT = sizeof PROCESSES / sizeof PROCESSES[0];

const FakeProcess* find(int pid)
{
    for (const FakeProcess& process : PROCESSES)
        if (process.pid == pid)
            return &process;
    return nullptr;
}

int pids(int* out, int capacity)
{
    int count = 0;
    for (int i = 0; i < PROCESS_COUNT && count < capacity; ++i)
        out[count++] = PROCESSES[i].pid;
    return count;
}

// Descriptors 3, 4, ... for the files in order.
int file_fds(int pid, int* fds, int capacity)
{
    const FakeProcess* process = find(pid);
    if (process == nullptr || process->hidden)
        return -1;
    int count = 0;
    for (int i = 0; i < 3 && process->files[i] != nullptr && count < capacity; ++i)
        fds[count++] = 3 + i;
    return count;
}

bool fd_path(int pid, int fd, char* path, size_t size)
{
    const FakeProcess* process = find(pid);
    if (process == nullptr || fd < 3 || fd >= 6 || process->files[fd - 3] == nullptr)
        return false;
    return snprintf(path, size, "%s", process->files[fd - 3]) < static_cast<int>(size);
}

bool command(int pid, char* text, size_t size)
{
    const FakeProcess* process = find(pid);
    return process != nullptr && process->command != nullptr &&
           snprintf(text, size, "%s", process->command) < static_cast<int>(size);
}

const ProcessTable TABLE = {pids, file_fds, fd_path, command};

TEST(ProcessTable, HoldersAreTheOtherVisibleProcessesWithThePortOpenByEitherDevice)
{
    const struct {
        const char* device;
        int count;
        const char* text;
    } rows[] = {
        {"/dev/cu.usbserial-A50285BI", 2, "4242 ?, 4300 screen"},
        {"/dev/tty.usbserial-A50285BI", 2, "4242 ?, 4300 screen"},
        {"/dev/cu.wchusbserial1420", 5, "5001 cat, 5002 cat, 5003 cat, 5004 cat, and 1 more"},
        {"/dev/cu.usbserial-B0001", 0, ""},
        {"/dev/ttys003", 1, "4301 zsh"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.device);
        SerialHolder holders[SERIAL_HOLDERS];
        int count = process_table_holders(TABLE, row.device, SELF, holders, SERIAL_HOLDERS);
        EXPECT_EQ(count, row.count);
        char text[256];
        serial_holders_text(holders, count, text, sizeof text);
        EXPECT_STREQ(text, row.text);
    }
}

} // namespace
