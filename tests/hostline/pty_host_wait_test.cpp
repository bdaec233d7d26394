// The waits of every POSIX host (select): what a descriptor shows, a
// hung-up device among them, the descriptors select cannot hold, and the
// signals that cut a wait short.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#include "hostline/host_wait_posix.h"
#include "hostline/line_backend.h"
#include "tests/support/child.h"
#include "tests/support/pty.h"

namespace {

// The descriptor a case waits on, and what the test keeps to hold it so.
struct Waited {
    int fd = -1;
    int keep = -1; // closed after the wait
};

Waited pipe_end(bool read_end, const char* written, bool writer_closed)
{
    int ends[2];
    if (pipe(ends) != 0)
        return {};
    if (written[0] && write(ends[1], written, 1) != 1)
        return {};
    if (writer_closed) {
        close(ends[1]);
        return {ends[0], -1};
    }
    return read_end ? Waited{ends[0], ends[1]} : Waited{ends[1], ends[0]};
}

Waited empty_pipe() { return pipe_end(true, "", false); }
Waited pipe_with_a_byte() { return pipe_end(true, "k", false); }
Waited pipe_whose_writer_closed() { return pipe_end(true, "", true); }
Waited write_end_of_a_pipe() { return pipe_end(false, "", false); }

// A pseudo-terminal's slave whose master has gone, as a device that hung up.
Waited hung_up_device()
{
    PtyPair* pty = new PtyPair;
    int slave = open(pty->slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    delete pty;
    return {slave, -1};
}

Waited closed_descriptor()
{
    Waited waited = empty_pipe();
    close(waited.fd);
    return waited;
}

struct WaitCase {
    const char* name;
    Waited (*make)();
    unsigned char wanted;
    int result;
    unsigned char ready;
    int error; // for a result of -1
};

void PrintTo(const WaitCase& row, std::ostream* os) { *os << row.name; }

class HostWait : public ::testing::TestWithParam<WaitCase> {};

// Each wait is given ten seconds: one that should come back at once and
// does not would hold the test, not pass it.
TEST_P(HostWait, ShowsWhatTheDescriptorIsReadyFor)
{
    const WaitCase& row = GetParam();
    Waited waited = row.make();
    ASSERT_NE(waited.fd, -1);
    HostWaitFd record = {waited.fd, row.wanted, 0xFF};
    int64_t timeout_ns = row.result == 0 ? 0 : 10'000'000'000;
    errno = 0;
    int result = host_wait_for_events(&record, 1, timeout_ns);
    int error = errno;
    EXPECT_EQ(result, row.result);
    if (row.result < 0) {
        EXPECT_EQ(error, row.error);
    } else {
        EXPECT_EQ(record.ready, row.ready);
    }
    if (row.ready & HOST_WAIT_READABLE) {
        // What the read then tells: a byte, the end, or the hang-up's error.
        char byte;
        ssize_t n = read(waited.fd, &byte, 1);
        EXPECT_TRUE(n == 1 || n == 0 || (n < 0 && errno == EIO)) << n << " " << errno;
    }
    if (row.error != EBADF)
        close(waited.fd);
    if (waited.keep >= 0)
        close(waited.keep);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostWait,
    ::testing::Values(
        WaitCase{"EmptyPipeIsNotReady", empty_pipe, HOST_WAIT_READABLE, 0, 0, 0},
        WaitCase{"ByteWaitingIsReadable", pipe_with_a_byte, HOST_WAIT_READABLE, 1, HOST_WAIT_READABLE, 0},
        WaitCase{"EndOfInputIsReadable", pipe_whose_writer_closed, HOST_WAIT_READABLE, 1, HOST_WAIT_READABLE, 0},
        WaitCase{"HungUpDeviceIsReadable", hung_up_device, HOST_WAIT_READABLE, 1, HOST_WAIT_READABLE, 0},
        WaitCase{"RoomIsWritable", write_end_of_a_pipe, HOST_WAIT_READABLE | HOST_WAIT_WRITABLE, 1,
                 HOST_WAIT_WRITABLE, 0},
        WaitCase{"ClosedDescriptorIsRefused", closed_descriptor, HOST_WAIT_READABLE, -1, 0, EBADF}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

// A record that asks for nothing is left out; the count is of records.
TEST(HostWaitRecords, OnlyThoseThatAskAreWaitedOnAndCounted)
{
    Waited first = pipe_with_a_byte();
    Waited second = pipe_with_a_byte();
    HostWaitFd records[] = {{first.fd, HOST_WAIT_READABLE, 0}, {second.fd, 0, 0}, {-1, 0, 0}};
    EXPECT_EQ(host_wait_for_events(records, 3, 10'000'000'000), 1);
    EXPECT_EQ(records[0].ready, HOST_WAIT_READABLE);
    EXPECT_EQ(records[1].ready, 0);
    EXPECT_EQ(records[2].ready, 0);
    for (int fd : {first.fd, first.keep, second.fd, second.keep})
        close(fd);
}

// Makes every descriptor below FD_SETSIZE taken, so that the next open
// gets one that select cannot hold. false where the limit does not allow it.
bool fill_descriptors_below_fd_setsize()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < FD_SETSIZE + 16u)
        return false;
    limit.rlim_cur = FD_SETSIZE + 16u;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    for (int fd = 0; fd < FD_SETSIZE; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && dup2(2, fd) != fd)
            return false;
    return true;
}

// Beyond FD_SETSIZE select has no bit to set: the wait refuses the
// descriptor before it waits, and the host line refuses such a device at
// its open, by the reason, rather than wait on it.
TEST(HostWaitRecords, DescriptorBeyondFdSetSizeIsRefused)
{
    PtyPair pty;
    ChildResult result = run_in_child([&] {
        if (!fill_descriptors_below_fd_setsize())
            return 2;
        int beyond = dup(0);
        if (beyond < FD_SETSIZE)
            return 3;
        HostWaitFd record = {beyond, HOST_WAIT_READABLE, 0};
        if (host_wait_for_events(&record, 1, 10'000'000'000) != -1 || errno != EINVAL)
            return 4;
        setenv("DUMPUTIL_COM1", pty.slave_path.c_str(), 1);
        const LineBackend& host = *host_backend();
        host.reset();
        return host.probe(1) ? 5 : 0;
    });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "dumputil: COM1: " + pty.slave_path + ": Too many open files\n");
}

bool signal_came;

void on_signal(int)
{
    signal_came = true;
}

// A signal cuts a wait short with EINTR, with SA_RESTART too: the keyboard's
// Ctrl+C and the signals that end the program are seen at once.
TEST(HostWaitRecords, SignalCutsTheWaitShortWithOrWithoutRestart)
{
    for (int flags : {0, SA_RESTART}) {
        SCOPED_TRACE(flags);
        ChildResult result = run_in_child([flags] {
            struct sigaction action {};
            action.sa_handler = on_signal;
            sigemptyset(&action.sa_mask);
            action.sa_flags = flags;
            sigaction(SIGALRM, &action, nullptr);
            struct itimerval soon = {{0, 0}, {0, 50'000}};
            setitimer(ITIMER_REAL, &soon, nullptr);
            Waited waited = empty_pipe();
            HostWaitFd record = {waited.fd, HOST_WAIT_READABLE, 0};
            int result = host_wait_for_events(&record, 1, 30'000'000'000);
            return result == -1 && errno == EINTR && signal_came ? 0 : 1;
        });
        EXPECT_EQ(result.exit_code, 0);
    }
}

} // namespace
