// load_time: the wall-clock time of one whole load, dumputil against q7sim
// over a pseudo-terminal, by default of the largest file (524 287 bytes) at
// 115 200 baud with the instrument already at that rate.
//
//   build/load_time [--length N] [--rate-switch /B4] [--sim-rate 115200] [--keep]
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "bench/sample_image.h"

namespace {

std::string program_dir()
{
    char path[PATH_MAX];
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

// Starts program in dir with standard output and error into files there.
pid_t start(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
            const std::string& env, const std::string& out_name)
{
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (chdir(dir.c_str()) != 0)
        _exit(126);
    int in = open("/dev/null", O_RDONLY);
    int out = open((out_name + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = open((out_name + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (!env.empty())
        putenv(const_cast<char*>(env.c_str()));
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
}

int wait_exit(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read_file(const std::string& path)
{
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return text;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    long length = 524287;
    std::string rate_switch = "/B4";
    std::string sim_rate = "115200";
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--length" && i + 1 < argc)
            length = std::atol(argv[++i]);
        else if (a == "--rate-switch" && i + 1 < argc)
            rate_switch = argv[++i];
        else if (a == "--sim-rate" && i + 1 < argc)
            sim_rate = argv[++i];
        else if (a == "--keep")
            keep = true;
        else {
            std::fprintf(stderr, "usage: load_time [--length N] [--rate-switch /B4] [--sim-rate 115200] [--keep]\n");
            return 2;
        }
    }
    if (length < 8 || length > 524287) {
        std::fprintf(stderr, "load_time: length 8 to 524287\n");
        return 2;
    }

    const char* tmp = getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/dumputil-bench.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    std::string dir(buffer.data());
    if (write_sample_image((dir + "/PRESET.BIN").c_str(), 2, 0x0105, static_cast<size_t>(length), 1) != 0)
        return 1;

    std::string bin = program_dir();
    pid_t sim = start(dir, bin + "/q7sim", {"--rate", sim_rate, "--save", "RECEIVED.BIN", "--link-file", "LINK"}, "",
                      "q7sim");
    std::string line;
    for (int waited = 0; waited < 10000 && line.empty(); waited += 10) {
        std::string text = read_file(dir + "/LINK");
        if (text.find('\n') != std::string::npos)
            line = text.substr(0, text.find('\n'));
        else
            usleep(10000);
    }
    if (line.empty()) {
        std::fprintf(stderr, "load_time: q7sim gave no line\n");
        return 1;
    }

    std::printf("q7sim --rate %s --save RECEIVED.BIN    (line %s)\n", sim_rate.c_str(), line.c_str());
    std::printf("DUMPUTIL_COM1=%s dumputil preset %s /Y    (PRESET.BIN, %ld bytes)\n", line.c_str(),
                rate_switch.c_str(), length);
    std::fflush(stdout);
    double started = now_s();
    pid_t load = start(dir, bin + "/dumputil", {"preset", rate_switch, "/Y"}, "DUMPUTIL_COM1=" + line, "dumputil");
    int load_exit = wait_exit(load);
    double seconds = now_s() - started;
    int sim_exit = wait_exit(sim);

    bool intact = read_file(dir + "/RECEIVED.BIN") == read_file(dir + "/PRESET.BIN");
    std::printf("dumputil exit %d, q7sim exit %d, image %s\n", load_exit, sim_exit,
                intact ? "received intact" : "NOT received intact");
    std::printf("load time %.2f s\n", seconds);
    std::fputs(read_file(dir + "/q7sim.err").c_str(), stdout);
    if (keep)
        std::printf("files kept in %s\n", dir.c_str());
    else
        std::filesystem::remove_all(dir);
    return load_exit == 0 && sim_exit == 0 && intact ? 0 : 1;
}
