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
#include <unistd.h>

namespace {

std::string read_all(int fd)
{
    std::string text;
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
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        int null_fd = open("/dev/null", O_RDONLY);
        dup2(null_fd, 0);
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        alarm(static_cast<unsigned>(timeout_s));
        int code = body();
        exit(code);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    result.out = read_all(out_fd);
    result.err = read_all(err_fd);
    close(out_fd);
    close(err_fd);
    EXPECT_NE(result.signal, SIGALRM) << "child ran longer than " << timeout_s << " s";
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
    if (write(ends[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        _exit(3);
    if (!keep_open)
        close(ends[1]);
    dup2(ends[0], 0);
    close(ends[0]);
}
