/*
 * Runs bash on the slave of a new pseudo-terminal and drives it from the master, the end the test
 * writes keys to and reads output from. Whatever is read is appended to one growing transcript,
 * and a cursor into it marks where the last successful wait ended. Waits therefore have to be made
 * in the order the texts appear.
 */
#include "tests/e2e/pty_shell.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "hostline/host_wait_posix.h"
#include "tests/support/process.h"

extern char** environ;

namespace {

int64_t now_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000LL + now.tv_nsec / 1'000'000;
}

} // namespace

TerminalShell::TerminalShell(const std::string& dir, const std::vector<std::string>& env)
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
        return;
    std::string slave_path = ptsname(master_);
    // No line editing (readline would set the terminal for itself at each
    // prompt, and the test compares the terminal's settings), no history
    // file, no start-up files: what the terminal holds is what the shell
    // found and what the programs it runs did to it.
    std::vector<std::string> shell_env = {"PS1=shell> ", "PS2=", "PROMPT_COMMAND=", "HISTFILE=", "BASH_ENV=", "ENV=",
                                          "TERM=dumb"};
    shell_env.insert(shell_env.end(), env.begin(), env.end());
    std::vector<std::string> environment = child_environment(shell_env);
    // These pointers borrow the strings in environment, which must stay unchanged until execve.
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    const char* argv[] = {"bash", "--norc", "--noprofile", "--noediting", "-i", nullptr};

    shell_ = fork();
    if (shell_ == 0) {
        // The session's leader, the terminal its controlling terminal: a
        // login on a terminal window.
        int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
        // TIOCSCTTY works only for a session leader without a controlling terminal, so setsid
        // comes first.
        if (slave < 0 || setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) != 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        for (int fd = 0; fd <= 2; ++fd)
            dup2(slave, fd);
        close_range(3, ~0U, 0);
        execve("/bin/bash", const_cast<char* const*>(argv), envp.data());
        _exit(127);
    }
    started_ = shell_ > 0 && await_shown(PROMPT, 10000);
}

TerminalShell::~TerminalShell()
{
    // Closing the master comes before the wait: the hang-up is what makes a shell idle at its
    // prompt end.
    if (master_ >= 0)
        close(master_);
    if (shell_ <= 0)
        return;
    int status;
    for (int waited = 0; waited < 5000; waited += 5) {
        if (waitpid(shell_, &status, WNOHANG) == shell_)
            return;
        struct timespec step = {0, 5'000'000};
        nanosleep(&step, nullptr);
    }
    kill(shell_, SIGKILL);
    waitpid(shell_, &status, 0);
}

void TerminalShell::type(const std::string& keys)
{
    if (write(master_, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        std::abort();
}

bool TerminalShell::take_shown(int timeout_ms)
{
    HostWaitFd terminal = {master_, HOST_WAIT_READABLE, 0};
    // Silence until the time-out also gives true; await_shown then ends on its own deadline.
    if (host_wait_for_events(&terminal, 1, timeout_ms * 1'000'000LL) <= 0)
        return true;
    char buffer[4096];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0)
        shown_.append(buffer, static_cast<size_t>(n));
    // Once no process holds the slave open, Linux fails the read with EIO, which counts as the
    // shell gone.
    return n > 0 || (n < 0 && errno == EINTR);
}

bool TerminalShell::await_shown(const std::string& text, int timeout_ms)
{
    int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        // Searching the transcript rather than the latest read finds a text split between two
        // reads, such as "she" and "ll> ".
        size_t at = shown_.find(text, seen_);
        if (at != std::string::npos) {
            seen_ = at + text.size();
            return true;
        }
        int64_t left = deadline - now_ms();
        if (left <= 0 || !take_shown(static_cast<int>(left)))
            return false;
    }
}

std::optional<std::string> TerminalShell::await_rest_of_line(const std::string& text, int timeout_ms)
{
    // Both waits share this deadline: if the text takes 3000 of 10000 ms, the line's end has 7000
    // left.
    int64_t deadline = now_ms() + timeout_ms;
    if (!await_shown(text, timeout_ms))
        return std::nullopt;
    size_t from = seen_;
    if (!await_shown("\r\n", static_cast<int>(deadline - now_ms())))
        return std::nullopt;
    // With "pid 42\r\n" shown from position 0 and text "pid ", from is 4 and seen_ 8, which leaves
    // the two characters "42".
    return shown_.substr(from, seen_ - 2 - from);
}

struct termios TerminalShell::settings() const
{
    struct termios now;
    // If tcgetattr fails, the caller gets zeroes rather than indeterminate values.
    std::memset(&now, 0, sizeof now);
    tcgetattr(master_, &now);
    return now;
}

pid_t TerminalShell::foreground() const
{
    return tcgetpgrp(master_);
}
