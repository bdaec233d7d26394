#include "tests/support/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

std::string read_whole(int fd)
{
    std::string text;
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t n;
    off_t offset = 0;
    while ((n = pread(fd, buffer, sizeof buffer, offset)) > 0) {
        text.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
    return text;
}

const char NO_PORT_CHOSEN[] = "/nonexistent/no-port-chosen-by-this-test";

std::vector<std::string> child_environment(const std::vector<std::string>& extra)
{
    auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
    auto given = [&](const std::string& name) {
        for (const auto& entry : extra)
            if (name_of(entry) == name)
                return true;
        return false;
    };
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        if (!given(name_of(*e)))
            environment.emplace_back(*e);
    for (int com = 1; com <= 4; ++com) {
        std::string name = "DUMPUTIL_COM" + std::to_string(com);
        if (!given(name) && getenv(name.c_str()) == nullptr)
            environment.push_back(name + "=" + NO_PORT_CHOSEN);
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    return environment;
}

std::string new_temp_dir(const std::string& stem)
{
    const char* base = getenv("TMPDIR");
    std::string dir = std::string(base && *base ? base : "/tmp") + "/" + stem + ".XXXXXX";
    return mkdtemp(dir.data()) != nullptr ? dir : "";
}

bool remove_temp_dir(const std::string& dir)
{
    std::string rm = "rm -rf '" + dir + "'";
    return system(rm.c_str()) == 0;
}

std::string built_binary(const std::string& name)
{
    const char* dir = getenv("DUMPUTIL_BIN_DIR");
    return std::string(dir && *dir ? dir : DUMPUTIL_BUILD_DIR) + "/" + name;
}

Process start_process(const std::string& path, const std::vector<std::string>& args,
                      const std::vector<std::string>& env, bool keep_stdin)
{
    Process process;
    process.out_fd = memfd_create("process-out", 0);
    process.err_fd = memfd_create("process-err", 0);
    int in_pipe[2] = {-1, -1};
    if (keep_stdin && pipe(in_pipe) != 0)
        return process;
    std::vector<std::string> environment = child_environment(env);
    pid_t pid = fork();
    if (pid == 0) {
        if (keep_stdin) {
            dup2(in_pipe[0], 0);
            close(in_pipe[1]);
        } else {
            int null_fd = open("/dev/null", O_RDONLY);
            dup2(null_fd, 0);
        }
        dup2(process.out_fd, 1);
        dup2(process.err_fd, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        execve(path.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    process.pid = pid;
    if (keep_stdin) {
        close(in_pipe[0]);
        process.in_fd = in_pipe[1];
    }
    return process;
}

ProcessResult finish_process(Process& process, int timeout_ms)
{
    ProcessResult result;
    if (process.in_fd >= 0) {
        close(process.in_fd);
        process.in_fd = -1;
    }
    int status = 0;
    int waited_ms = 0;
    pid_t child = process.leader >= 0 ? process.leader : process.pid;
    while (true) {
        pid_t r = waitpid(child, &status, WNOHANG);
        if (r == child)
            break;
        if (r < 0 && errno != EINTR)
            break;
        if (waited_ms >= timeout_ms) {
            kill(process.pid, SIGKILL);
            waitpid(child, &status, 0);
            break;
        }
        struct timespec ts = {0, 5'000'000};
        nanosleep(&ts, nullptr);
        waited_ms += 5;
    }
    if (WIFEXITED(status))
        result.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    result.out = read_whole(process.out_fd);
    result.err = read_whole(process.err_fd);
    close(process.out_fd);
    close(process.err_fd);
    process.pid = -1;
    process.leader = -1;
    return result;
}

ProcessResult run_process(const std::string& path, const std::vector<std::string>& args,
                          const std::vector<std::string>& env, const std::string& input,
                          int timeout_ms)
{
    Process process = start_process(path, args, env, true);
    if (!input.empty()) {
        ssize_t ignored = write(process.in_fd, input.data(), input.size());
        (void)ignored;
    }
    return finish_process(process, timeout_ms);
}

std::string output_so_far(const Process& process)
{
    return read_whole(process.out_fd);
}
