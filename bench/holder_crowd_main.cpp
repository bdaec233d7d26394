// A busy machine for the look for a port's holders: PROCESSES processes
// that each hold FILES open files (sockets, pipes and regular files, the
// kinds a busy machine's processes hold most), then COMMAND, timed. With
// --held, a new pseudo-terminal's slave is held open by this program (no
// lock, as cat would hold it) and named in COMMAND's environment as
// DUMPUTIL_COM1: dumputil refuses it once its look has found the holder.
// Every process it started is ended before it returns, also when it is
// interrupted; each also ends when this program does.
//
// Usage: holder_crowd [--held] PROCESSES FILES -- COMMAND [ARGUMENT...]
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<pid_t> crowd;

void end_crowd()
{
    for (pid_t pid : crowd)
        kill(pid, SIGKILL);
    for (pid_t pid : crowd)
        waitpid(pid, nullptr, 0);
    crowd.clear();
}

volatile sig_atomic_t interrupted = 0;

void on_signal(int)
{
    interrupted = 1;
}

double now_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// One of the crowd: its files, a byte on ready once they are open, then a
// wait for its end.
[[noreturn]] void be_crowd_member(int files, int ready, const char* regular)
{
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    struct rlimit limit = {static_cast<rlim_t>(files + 64), static_cast<rlim_t>(files + 64)};
    setrlimit(RLIMIT_NOFILE, &limit);
    int pair[2];
    int pipe_ends[2];
    int file = open(regular, O_RDONLY | O_CLOEXEC);
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 || pipe(pipe_ends) != 0 || file < 0)
        _exit(2);
    int kinds[] = {pair[0], pipe_ends[0], file};
    for (int i = 5; i < files; ++i)
        if (dup(kinds[i % 3]) < 0)
            _exit(3);
    char byte = 1;
    if (write(ready, &byte, 1) != 1)
        _exit(4);
    close(ready);
    for (;;)
        pause();
}

int usage()
{
    fprintf(stderr, "Usage: holder_crowd [--held] PROCESSES FILES -- COMMAND [ARGUMENT...]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    int at = 1;
    bool held = argc > at && strcmp(argv[at], "--held") == 0;
    if (held)
        ++at;
    if (argc < at + 4 || strcmp(argv[at + 2], "--") != 0)
        return usage();
    int processes = atoi(argv[at]);
    int files = atoi(argv[at + 1]);
    char** command = argv + at + 3;
    if (processes <= 0 || files < 8)
        return usage();
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    signal(SIGHUP, on_signal);

    int ready[2];
    if (pipe(ready) != 0)
        return 1;
    double start = now_ms();
    for (int i = 0; i < processes && !interrupted; ++i) {
        pid_t pid = fork();
        if (pid == 0) {
            close(ready[0]);
            be_crowd_member(files, ready[1], argv[0]);
        }
        if (pid < 0) {
            fprintf(stderr, "holder_crowd: fork: %s\n", strerror(errno));
            end_crowd();
            return 1;
        }
        crowd.push_back(pid);
    }
    close(ready[1]);
    size_t ready_count = 0;
    char byte;
    while (ready_count < crowd.size() && !interrupted && read(ready[0], &byte, 1) == 1)
        ++ready_count;
    close(ready[0]);
    if (ready_count < crowd.size() || interrupted) {
        fprintf(stderr, "holder_crowd: only %zu of %d processes opened their files\n", ready_count, processes);
        end_crowd();
        return 1;
    }
    fprintf(stderr, "holder_crowd: %d processes of %d open files each, ready in %.0f ms\n", processes, files,
            now_ms() - start);
    // Opened once the crowd is started: only this program holds it.
    int held_fd = -1;
    if (held) {
        int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname(master) == nullptr ||
            (held_fd = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC)) < 0) {
            end_crowd();
            return 1;
        }
        setenv("DUMPUTIL_COM1", ptsname(master), 1);
    }

    double began = now_ms();
    pid_t child = fork();
    if (child == 0) {
        execvp(command[0], command);
        _exit(127);
    }
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    double took = now_ms() - began;
    end_crowd();
    if (held_fd >= 0)
        close(held_fd);
    fprintf(stderr, "holder_crowd: %s took %.0f ms (exit %d)\n", command[0], took,
            WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return 0;
}
