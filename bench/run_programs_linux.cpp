/*
 * Starts, times, reaps and stops the benchmark's child processes on Linux, and reads the files
 * they leave. Each child is forked into its own folder with its output sent to files, so results
 * come back through exit codes, resource usage and read_file. A child is reaped once, by
 * wait_exit, wait_any or stop_program, and its pid must not be used after that. wait_any takes
 * whichever child ends first and uses the process-wide real-time timer and SIGALRM for its
 * deadline, so a program that calls it cannot use those for anything else.
 */
#include "bench/run_programs.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int STOP_GRACE_MS = 2000;

// Does nothing, but has to be installed: the default action of SIGALRM would end the process
// instead of interrupting wait4.
void on_alarm(int) {}

double seconds_of(const struct timeval& tv)
{
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1e6;
}

// Arms a single alarm, or cancels it when seconds is 0. 2.5 becomes 2 s and 500000 µs.
void set_alarm(double seconds)
{
    struct itimerval timer = {};
    if (seconds > 0) {
        timer.it_value.tv_sec = static_cast<time_t>(seconds);
        timer.it_value.tv_usec = static_cast<suseconds_t>((seconds - static_cast<double>(timer.it_value.tv_sec)) * 1e6);
        // An all-zero timer means "off" to setitimer, so a remainder below one microsecond is
        // raised to one; otherwise the wait would have no end.
        if (timer.it_value.tv_sec == 0 && timer.it_value.tv_usec == 0)
            timer.it_value.tv_usec = 1;
    }
    setitimer(ITIMER_REAL, &timer, nullptr);
}

} // namespace

std::string program_dir()
{
    char path[PATH_MAX];
    // readlink adds no terminating zero, so one byte is kept free for it.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    path[n] = '\0';
    std::string text(path);
    return text.substr(0, text.rfind('/'));
}

double now_s()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

std::string make_work_dir(const char* prefix)
{
    // An empty TMPDIR counts as unset.
    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + prefix + ".XXXXXX";
    // mkdtemp replaces the X characters in place and so needs a writable, zero-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        std::fprintf(stderr, "%s: %s\n", pattern.c_str(), std::strerror(errno));
        return "";
    }
    return std::string(buffer.data());
}

void remove_work_dir(const std::string& dir)
{
    std::error_code ignored;
    // The form with an error code does not throw; what cannot be deleted stays behind.
    std::filesystem::remove_all(dir, ignored);
}

pid_t start_program(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                    const std::string& env, const std::string& out_name)
{
    pid_t pid = fork();
    // The parent returns here with the child's pid, or with -1 when fork failed. Everything below
    // runs in the child.
    if (pid != 0)
        return pid;
    // Must come before the opens, since the output names are relative to dir.
    if (chdir(dir.c_str()) != 0)
        _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int out = open((out_name + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((out_name + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // putenv keeps the pointer instead of copying the text; env outlives it because execv follows
    // in this same call.
    if (!env.empty())
        putenv(const_cast<char*>(env.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only if execv failed. _exit skips the stdio cleanup, so output the parent had
    // buffered before the fork is not written twice.
    _exit(127);
}

int wait_exit(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int wait_any(double deadline_s, Reaped* reaped)
{
    // The alarm breaks the wait off; without SA_RESTART wait4 then returns.
    struct sigaction action = {};
    action.sa_handler = on_alarm;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);
    for (;;) {
        // Worked out anew on each pass, so an interruption by another signal does not lengthen the
        // wait.
        double left = deadline_s - now_s();
        if (left <= 0)
            return 1;
        set_alarm(left);
        int status = 0;
        struct rusage usage = {};
        pid_t pid = wait4(-1, &status, 0, &usage);
        set_alarm(0);
        if (pid < 0) {
            // Either the alarm or another signal; the check at the top of the loop decides whether
            // time is left.
            if (errno == EINTR)
                continue;
            return 1; // no child left to wait for
        }
        reaped->pid = pid;
        reaped->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        reaped->ended_s = now_s();
        reaped->cpu_s = seconds_of(usage.ru_utime) + seconds_of(usage.ru_stime);
        // Linux gives ru_maxrss in KiB, so no conversion is needed.
        reaped->peak_rss_kib = usage.ru_maxrss;
        return 0;
    }
}

void stop_program(pid_t pid)
{
    int status = 0;
    kill(pid, SIGTERM);
    for (int waited = 0; waited < STOP_GRACE_MS; waited += 10) {
        // 0 means still running. Any other result means the child was reaped or there is nothing
        // to wait for. It is asked every 10 ms for up to 2 s.
        if (waitpid(pid, &status, WNOHANG) != 0)
            return;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    // SIGKILL cannot be caught or ignored, so this wait needs no time limit. It also reaps the
    // child.
    waitpid(pid, &status, 0);
}

std::string read_file(const std::string& path)
{
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return text;
    char buffer[65536];
    size_t n;
    // Appends by count, so zero bytes in binary images are kept.
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

std::string wait_for_line(const std::string& path, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 10) {
        std::string text = read_file(path);
        // The newline marks the line as complete. A line caught half written has none yet and is
        // read again 10 ms later.
        if (text.find('\n') != std::string::npos)
            return text.substr(0, text.find('\n'));
        usleep(10000);
    }
    return "";
}

long online_cores()
{
    return sysconf(_SC_NPROCESSORS_ONLN);
}

std::string cpu_model()
{
    std::string info = read_file("/proc/cpuinfo");
    size_t at = info.find("model name");
    if (at == std::string::npos)
        return "unknown";
    size_t colon = info.find(':', at);
    size_t end = info.find('\n', at);
    // A colon beyond the end of the line belongs to another entry and is not used.
    if (colon == std::string::npos || colon > end)
        return "unknown";
    size_t start = info.find_first_not_of(' ', colon + 1);
    // If only spaces follow the colon, start is not before end and the result is "unknown".
    return start < end ? info.substr(start, end - start) : "unknown";
}
