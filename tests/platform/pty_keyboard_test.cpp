#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/exit.h"
#include "platform/keyboard.h"
#include "tests/support/child.h"
#include "tests/support/pty.h"

namespace {

bool same_settings(const struct termios& a, const struct termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

void routine_for_test()
{
    con_printf("cleanup\n");
}

void break_for_test()
{
    con_printf("break ");
    exit_program(1);
}

// A terminal as a shell leaves it: line editing, echo, signals, CR to NL.
struct termios cooked(int fd)
{
    struct termios tio;
    tcgetattr(fd, &tio);
    tio.c_iflag |= ICRNL | IXON;
    tio.c_oflag |= OPOST | ONLCR;
    tio.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    tio.c_cc[VMIN] = 4;
    tio.c_cc[VTIME] = 2;
    tcsetattr(fd, TCSANOW, &tio);
    tcgetattr(fd, &tio);
    return tio;
}

int master_fd;
struct termios at_start;

void type_keys(const char* keys)
{
    if (write(master_fd, keys, std::strlen(keys)) != static_cast<ssize_t>(std::strlen(keys)))
        _exit(3);
}

// Standard input becomes the slave, the controlling terminal of a new
// session of the child's own, whose foreground the child is in.
void take_as_own_terminal(const std::string& slave)
{
    int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
    if (fd < 0 || setsid() < 0 || ioctl(fd, TIOCSCTTY, 0) != 0)
        _exit(3);
    dup2(fd, 0);
    close(fd);
}

// The child's standard input is its own terminal, the pseudo-terminal's
// slave; it reports how the keyboard set it up and what two typed keys
// read as.
void start_on_terminal(const std::string& slave)
{
    take_as_own_terminal(slave);
    exit_register(routine_for_test);
    kbd_set_break_handler(break_for_test);
    struct termios now;
    tcgetattr(0, &now);
    bool raw = (now.c_lflag & (ICANON | ECHO | ISIG)) == 0 &&
               (now.c_iflag & (ICRNL | INLCR | IGNCR | IXON)) == 0 && now.c_cc[VMIN] == 1 &&
               now.c_cc[VTIME] == 0;
    con_printf("raw:%d output-kept:%d ", raw ? 1 : 0, now.c_oflag == at_start.c_oflag ? 1 : 0);
    type_keys("\r\x03");
    con_printf("keys:%d,", kbd_read());
    con_printf("%d ", kbd_read());
}

TEST(KeyboardPty, TerminalIsRawForTheRunAndRestoredOnEveryWayOut)
{
    struct Row {
        const char* name;
        void (*end)();
        const char* out;
        int exit_code;
    };
    const Row rows[] = {
        {"return", [] {}, "", 0},
        {"exit_program", [] { exit_program(1); }, "", 1},
        {"Ctrl+C at the key test",
         [] {
             type_keys("\x03");
             for (;;)
                 kbd_hit();
         },
         "break ", 1},
        {"SIGTERM while reading",
         [] {
             pid_t target = getpid();
             if (fork() == 0) {
                 usleep(100 * 1000);
                 kill(target, SIGTERM);
                 _exit(0);
             }
             kbd_read();
         },
         "", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PtyPair pty;
        int slave = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        at_start = cooked(slave);
        master_fd = pty.master;
        ChildResult result = run_in_child(
            [&] {
                start_on_terminal(pty.slave_path);
                row.end();
                return 0;
            },
            20);
        EXPECT_EQ(result.out, std::string("raw:1 output-kept:1 keys:13,3 ") + row.out + "cleanup\n");
        EXPECT_EQ(result.exit_code, row.exit_code);
        EXPECT_EQ(result.signal, 0);
        struct termios after;
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_TRUE(same_settings(after, at_start));
        close(slave);
    }
}

// The keyboard's steps where the terminal is not the program's to set:
// no key is read (the typed ones stay for their owner), a SIGINT is still
// the break.
void read_and_break()
{
    exit_register(routine_for_test);
    kbd_set_break_handler(break_for_test);
    con_printf("r%d ", kbd_read());
    con_printf("h%d ", kbd_hit() ? 1 : 0);
    kill(getpid(), SIGINT);
    kbd_hit();
}

// As a job started with & from the shell that leads the session: in a
// process group of its own, which is not the terminal's foreground. A
// stop (SIGTTOU at a set, SIGTTIN at a read) ends the job here.
int run_in_the_background(const std::string& slave)
{
    take_as_own_terminal(slave);
    pid_t job = fork();
    if (job == 0) {
        setpgid(0, 0);
        read_and_break();
        _exit(4);
    }
    setpgid(job, job);
    int status = 0;
    while (waitpid(job, &status, WUNTRACED) < 0 && errno == EINTR) {
    }
    if (WIFSTOPPED(status)) {
        con_printf("stopped by %d", WSTOPSIG(status));
        kill(job, SIGKILL);
        waitpid(job, &status, 0);
        return 5;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 6;
}

TEST(KeyboardPty, TerminalThatIsNotTheProgramsToSetIsLeftAlone)
{
    struct Row {
        const char* name;
        int (*run)(const std::string& slave);
        const char* err;
    };
    const Row rows[] = {
        {"in the background", run_in_the_background,
         "dumputil: running in the background: keys are not read.\n"},
        {"another session's terminal",
         [](const std::string& slave) {
             int fd = open(slave.c_str(), O_RDWR | O_NOCTTY);
             if (fd < 0)
                 return 3;
             dup2(fd, 0);
             close(fd);
             read_and_break();
             return 4;
         },
         "dumputil: standard input is not this program's terminal: keys are not read.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        PtyPair pty;
        int slave = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(slave, 0);
        at_start = cooked(slave);
        ASSERT_EQ(write(pty.master, "y\r", 2), 2);
        ChildResult result = run_in_child([&] { return row.run(pty.slave_path); }, 20);
        EXPECT_EQ(result.out, "r-1 h0 break cleanup\n");
        EXPECT_EQ(result.err, row.err);
        EXPECT_EQ(result.exit_code, 1);
        struct termios after;
        ASSERT_EQ(tcgetattr(slave, &after), 0);
        EXPECT_TRUE(same_settings(after, at_start));
        int waiting = 0;
        ASSERT_EQ(ioctl(slave, FIONREAD, &waiting), 0);
        EXPECT_EQ(waiting, 2) << "the typed keys were read";
        close(slave);
    }
}

} // namespace
