/*
 * Checks over a pseudo-terminal that a program ended by a signal still runs its cleanup and gives
 * the terminal its old settings back. A forked child opens the port and sends one byte as a sign
 * that it is ready; the parent then signals it and examines its exit status, its output through a
 * pipe and the slave's settings.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "hostline/host_tty_speed.h"
#include "platform/console.h"
#include "platform/delay.h"
#include "platform/exit.h"
#include "serial/com_port.h"
#include "tests/support/pty.h"

namespace {

// O_NOCTTY keeps the slave from becoming the controlling terminal, and O_NONBLOCK keeps open from
// waiting for a carrier. A path that cannot be opened gives zeroed settings.
struct termios slave_settings(const std::string& path)
{
    struct termios tio {};
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd >= 0) {
        tcgetattr(fd, &tio);
        close(fd);
    }
    return tio;
}

bool same_settings(const struct termios& a, const struct termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

void cleanup_for_test()
{
    com_close();
    con_printf("cleanup ran\n");
}

// The child holds COM1 at 115 200 baud and waits; the parent ends it with
// a signal once the line is up.
TEST(ComPortPty, SignalEndsTheProgramWithThePortRestored)
{
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        PtyPair pty;
        struct termios before = slave_settings(pty.slave_path);
        int out[2];
        ASSERT_EQ(pipe(out), 0);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            setenv("DUMPUTIL_COM1", pty.slave_path.c_str(), 1);
            exit_register(cleanup_for_test);
            if (com_open(1, 6, '-') != 0)
                _exit(3);
            com_putc(0x55);
            for (;;)
                delay_ms(1000);
        }
        close(out[1]);
        std::string first = read_for(pty.master, 1, 5000);
        // Without this the failing assertion below would return and leave the child looping.
        if (first != "\x55")
            kill(pid, SIGKILL);
        ASSERT_EQ(first, "\x55");
        uint32_t baud = 0;
        ASSERT_EQ(host_tty_get_speed(pty.master, &baud), 0);
        EXPECT_EQ(baud, 115200u);
        kill(pid, sig);
        int status = 0;
        waitpid(pid, &status, 0);
        // A normal exit, not death by the signal: the signal was turned into an exit with status
        // 1.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 1);
        EXPECT_EQ(read_for(out[0], 12, 2000), "cleanup ran\n");
        close(out[0]);
        EXPECT_TRUE(same_settings(slave_settings(pty.slave_path), before));
    }
}

} // namespace
