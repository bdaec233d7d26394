#include "tests/e2e/pty_sim.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

void sleep_ms(int ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1'000'000L};
    nanosleep(&ts, nullptr);
}

// In the child, standard input being the terminal: makes it the
// controlling terminal of a new session and goes on as the job of its
// leader, which stays behind, waits for the job and ends as it did. The
// job's id goes to report first. A process group whose parent is in
// another group of the session, as a shell's job is, is stopped by
// SIGTSTP (an orphaned one would not be).
void run_as_terminal_job(int report)
{
    if (setsid() < 0 || ioctl(0, TIOCSCTTY, 0) != 0)
        _exit(125);
    pid_t job = fork();
    if (job < 0)
        _exit(125);
    if (job == 0) {
        setpgid(0, 0);
        // The shell's part of starting a job in the foreground.
        signal(SIGTTOU, SIG_IGN);
        tcsetpgrp(0, getpid());
        signal(SIGTTOU, SIG_DFL);
        close(report);
        return;
    }
    setpgid(job, job);
    bool told = write(report, &job, sizeof job) == static_cast<ssize_t>(sizeof job);
    // The leader holds none of the test's descriptors (a device the test
    // opened would seem in use by another program).
    close_range(3, ~0U, 0);
    if (!told)
        _exit(125);
    int status = 0;
    while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        signal(WTERMSIG(status), SIG_DFL);
        raise(WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
}

} // namespace

Process start_in(const std::string& dir, const std::string& name, const std::vector<std::string>& args,
                 const std::vector<std::string>& env, int stdin_fd)
{
    ChildStreams streams;
    streams.stdin_fd = stdin_fd;
    return start_with(dir, name, args, env, streams);
}

Process start_with(const std::string& dir, const std::string& name, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const ChildStreams& streams)
{
    Process process;
    bool capture_out = streams.stdout_fd < 0 && !streams.close_stdout;
    if (capture_out)
        process.out_fd = memfd_create("e2e-out", 0);
    process.err_fd = memfd_create("e2e-err", 0);
    std::string path = built_binary(name);
    std::vector<std::string> environment = child_environment(env);
    std::vector<char*> argv;
    argv.push_back(path.data());
    std::vector<std::string> words = args;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int report[2] = {-1, -1};
    if (streams.own_terminal && pipe2(report, O_CLOEXEC) != 0)
        return process;
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        if (streams.close_stdin) {
            close(0);
        } else {
            int in = streams.stdin_fd >= 0 ? streams.stdin_fd : open("/dev/null", O_RDONLY);
            dup2(in, 0);
        }
        if (streams.close_stdout)
            close(1);
        else
            dup2(capture_out ? process.out_fd : streams.stdout_fd, 1);
        dup2(process.err_fd, 2);
        if (streams.own_terminal) {
            close(report[0]);
            run_as_terminal_job(report[1]);
        }
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    process.pid = pid;
    if (streams.own_terminal) {
        close(report[1]);
        pid_t job = -1;
        ssize_t n;
        while ((n = read(report[0], &job, sizeof job)) < 0 && errno == EINTR) {
        }
        close(report[0]);
        process.leader = pid;
        process.pid = n == static_cast<ssize_t>(sizeof job) ? job : pid;
    }
    return process;
}

Sim start_sim(const std::string& dir, std::vector<std::string> options)
{
    options.push_back("--save");
    options.push_back("RECEIVED.BIN");
    Sim sim;
    sim.process = start_in(dir, "q7sim", options);
    if (!wait_for_output(sim.process, "\n", 10000))
        throw std::runtime_error("q7sim printed no line");
    std::string out = output_so_far(sim.process);
    sim.line = out.substr(0, out.find('\n'));
    return sim;
}

bool wait_for_output(const Process& process, const std::string& text, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        if (output_so_far(process).find(text) != std::string::npos)
            return true;
        sleep_ms(10);
    }
    return false;
}

std::string read_text_file(const std::string& path)
{
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}
