/*
 * Forks a child for each run and captures its output in two anonymous memory files, which the
 * parent reads once the child has been reaped. Memory is shared by both sides only if it was
 * mapped before the fork, while the pipe for standard input is made inside the child, where it
 * replaces the null device.
 */
#include "tests/support/child.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

std::string read_all(int fd)
{
    std::string text;
    // The offset is shared with the child's copies of the descriptor, which left it at the end of
    // the output.
    lseek(fd, 0, SEEK_SET);
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<size_t>(n));
    return text;
}

} // namespace

ChildResult run_in_child(const std::function<int()>& body, int timeout_s)
{
    ChildResult result;
    int out_fd = memfd_create("child-out", 0);
    int err_fd = memfd_create("child-err", 0);
    // Text still buffered at the fork would be copied into the child and written again to its
    // captured output.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        int code = body();
        exit(code);
    }
    // Bounded from here, not by a signal of the child's own: the program
    // under test catches the signals that would end it.
    int status = 0;
    bool timed_out = false;
    struct timespec step = {0, 2'000'000};
    for (long waited_ms = 0;; waited_ms += 2) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid || (r < 0 && errno != EINTR))
            break;
        if (waited_ms >= 1000L * timeout_s) {
            timed_out = true;
            kill(pid, SIGKILL);
            // The killed child is reaped here too, so that status is filled in and no zombie
            // remains.
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        nanosleep(&step, nullptr);
    }
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    result.out = read_all(out_fd);
    result.err = read_all(err_fd);
    close(out_fd);
    close(err_fd);
    EXPECT_FALSE(timed_out) << "child ran longer than " << timeout_s << " s";
    return result;
}

void* child_shared_memory(size_t size)
{
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::runtime_error("mmap failed");
    return memory;
}

void child_shared_memory_release(void* memory, size_t size)
{
    munmap(memory, size);
}

void child_stdin_from_pipe(const std::string& input, bool keep_open)
{
    int ends[2];
    if (pipe(ends) != 0)
        _exit(3);
    // Nothing reads yet, so input must fit in the pipe's buffer or this write blocks.
    if (write(ends[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        _exit(3);
    // With keep_open the process itself holds the write end, so a read past the input waits
    // instead of meeting the end of file.
    if (!keep_open)
        close(ends[1]);
    dup2(ends[0], 0);
    close(ends[0]);
}
