#include "tests/windows/wine_program.h"

#include "tests/support/pty.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

namespace {

int64_t now_ns()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

std::string com_link(int com)
{
    return windows_build_dir() + "/wine-com/com" + std::to_string(com);
}

// The link is replaced in one step: Wine never finds it missing.
bool point_link(int com, const std::string& target)
{
    std::string link = com_link(com);
    std::string fresh = link + ".new";
    unlink(fresh.c_str());
    return symlink(target.c_str(), fresh.c_str()) == 0 && rename(fresh.c_str(), link.c_str()) == 0;
}

// Variables of ours that would change what the program does, and a
// display Wine would open windows on.
bool passed_on(const char* entry)
{
    for (const char* name : {"DUMPUTIL_COM1=", "DUMPUTIL_COM2=", "DUMPUTIL_COM3=", "DUMPUTIL_COM4=",
                             "DUMPUTIL_TRACE=", "DISPLAY=", "WAYLAND_DISPLAY=", "WINEPREFIX=", "WINEDEBUG="})
        if (std::strncmp(entry, name, std::strlen(name)) == 0)
            return false;
    return true;
}

// Takes what the pipe holds now; false at its end.
bool take_available(int fd, std::string* text)
{
    char buffer[4096];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text->append(buffer, static_cast<size_t>(n));
            continue;
        }
        return n < 0 && (errno == EAGAIN || errno == EINTR);
    }
}

// Our environment for Wine: env's entries take the place of variables of
// the same name.
std::vector<std::string> wine_environment(const std::vector<std::string>& env)
{
    auto given = [&env](const char* entry) {
        for (const auto& own : env)
            if (std::strncmp(entry, own.c_str(), own.find('=') + 1) == 0)
                return true;
        return false;
    };
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e)
        if (passed_on(*e) && !given(*e))
            environment.emplace_back(*e);
    environment.push_back("WINEPREFIX=" + windows_build_dir() + "/wine");
    environment.push_back("WINEDEBUG=-all");
    for (const auto& entry : env)
        environment.push_back(entry);
    return environment;
}

std::vector<char*> pointers_to(std::vector<std::string>& words)
{
    std::vector<char*> pointers;
    for (auto& word : words)
        pointers.push_back(word.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

std::string windows_path(const std::string& path)
{
    std::string out = "Z:" + path;
    for (char& c : out)
        if (c == '/')
            c = '\\';
    return out;
}

std::string windows_build_dir()
{
    return DUMPUTIL_WINDOWS_BUILD;
}

WineComPort::WineComPort(int com, const std::string& target) : com_(com)
{
    if (!point_link(com, target))
        throw std::runtime_error("cannot point " + com_link(com) + " at " + target + ": " + std::strerror(errno));
}

WineComPort::~WineComPort()
{
    if (!point_link(com_, windows_build_dir() + "/wine-com/none"))
        std::fprintf(stderr, "cannot point %s at nothing: %s\n", com_link(com_).c_str(), std::strerror(errno));
}

WineRun run_dumputil_exe(const std::string& dir, const std::vector<std::string>& args,
                         const std::optional<PipedKeys>& input, const std::vector<std::string>& env,
                         int timeout_ms)
{
    return run_windows_exe("dumputil.exe", dir, args, input, env, timeout_ms);
}

WineRun run_windows_exe(const std::string& exe, const std::string& dir, const std::vector<std::string>& args,
                        const std::optional<PipedKeys>& input, const std::vector<std::string>& env, int timeout_ms)
{
    std::vector<std::string> environment = wine_environment(env);
    std::string program = windows_build_dir() + "/" + exe;
    // Wine runs where the machine's serial devices cannot be reached.
    std::string hidden = std::string(DUMPUTIL_SOURCE_DIR) + "/scripts/without-serial-devices";
    std::vector<std::string> words = {hidden, "wine", program};
    if (input)
        words = {hidden, "wine", windows_build_dir() + "/piped_keys.exe", windows_path(program)};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    int in[2] = {-1, -1}, out[2], err[2];
    if ((input && pipe2(in, O_CLOEXEC) != 0) || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    int64_t start = now_ns();
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        int stdin_fd = input ? in[0] : open("/dev/null", O_RDONLY);
        dup2(stdin_fd, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    int keys_fd = -1;
    if (input) {
        close(in[0]);
        keys_fd = in[1];
    }
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);

    WineRun run;
    int status = 0;
    struct rusage usage {};
    bool out_open = true, err_open = true;
    for (;;) {
        struct pollfd fds[2] = {{out_open ? out[0] : -1, POLLIN, 0}, {err_open ? err[0] : -1, POLLIN, 0}};
        poll(fds, 2, 10);
        if (out_open)
            out_open = take_available(out[0], &run.out);
        if (err_open)
            err_open = take_available(err[0], &run.err);
        if (keys_fd >= 0 && run.out.find(input->after) != std::string::npos) {
            if (write(keys_fd, input->keys.data(), input->keys.size()) != static_cast<ssize_t>(input->keys.size()))
                throw std::runtime_error(std::string("write: ") + std::strerror(errno));
            close(keys_fd);
            keys_fd = -1;
        }
        pid_t r = wait4(pid, &status, WNOHANG, &usage);
        if (r == pid)
            break;
        if (now_ns() - start > static_cast<int64_t>(timeout_ms) * 1'000'000) {
            run.timed_out = true;
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            break;
        }
    }
    run.wall_s = static_cast<double>(now_ns() - start) / 1e9;
    // What the program wrote is in the pipes by its end; a Wine process it
    // left behind may hold them open, so their end is not awaited.
    if (out_open)
        take_available(out[0], &run.out);
    if (err_open)
        take_available(err[0], &run.err);
    close(out[0]);
    close(err[0]);
    if (keys_fd >= 0)
        close(keys_fd);
    if (WIFEXITED(status))
        run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    run.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return run;
}

WineRun run_windows_exe_on_terminal(const std::string& exe, const std::string& dir,
                                    const std::vector<std::string>& args, const std::vector<std::string>& env,
                                    int timeout_ms)
{
    std::vector<std::string> environment = wine_environment(env);
    std::vector<std::string> words = {"wine", windows_build_dir() + "/" + exe};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv = pointers_to(words);
    std::vector<char*> envp = pointers_to(environment);
    PtyPair terminal;
    int64_t start = now_ns();
    pid_t pid = fork();
    if (pid == 0) {
        // The terminal becomes the session's own, as a shell's window is.
        setsid();
        int slave = open(terminal.slave_path.c_str(), O_RDWR);
        if (slave < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        dup2(slave, 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(terminal.master);
        execvpe("wine", argv.data(), envp.data());
        _exit(127);
    }
    fcntl(terminal.master, F_SETFL, O_NONBLOCK);
    WineRun run;
    int status = 0;
    int64_t ended = 0;
    for (;;) {
        struct pollfd fds[1] = {{terminal.master, POLLIN, 0}};
        poll(fds, 1, 10);
        take_available(terminal.master, &run.out);
        if (ended == 0 && waitpid(pid, &status, WNOHANG) == pid)
            ended = now_ns();
        // What the console still shows comes within a moment of the end.
        if (ended != 0 && now_ns() - ended > 300'000'000)
            break;
        if (ended == 0 && now_ns() - start > static_cast<int64_t>(timeout_ms) * 1'000'000) {
            run.timed_out = true;
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
    }
    run.wall_s = static_cast<double>(now_ns() - start) / 1e9;
    if (WIFEXITED(status))
        run.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        run.signal = WTERMSIG(status);
    return run;
}
