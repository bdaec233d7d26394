// Running the built programs for the benchmarks: each in a work folder,
// its standard output and error into files there, reaped with what it
// cost.
#pragma once
#include <string>
#include <sys/types.h>
#include <vector>

// The folder of the running program, which holds the other built programs.
std::string program_dir();

// Monotonic seconds.
double now_s();

// A new, empty folder under $TMPDIR (or /tmp) named prefix.XXXXXX; "" after
// a message on standard error when it cannot be made.
std::string make_work_dir(const char* prefix);
void remove_work_dir(const std::string& dir);

// Starts program in dir with standard input from /dev/null and standard
// output and error into out_name.out and out_name.err there; env is one
// "NAME=value" added to ours, or "".
pid_t start_program(const std::string& dir, const std::string& program, const std::vector<std::string>& args,
                    const std::string& env, const std::string& out_name);

// Waits for pid; its exit code, or -1 when it did not exit normally.
int wait_exit(pid_t pid);

// One child reaped by wait_any.
struct Reaped {
    pid_t pid = -1;
    int exit_code = -1;   // -1 when it did not exit normally
    double ended_s = 0;   // now_s() when it was reaped
    double cpu_s = 0;     // user + system time
    long peak_rss_kib = 0;
};

// Waits for the next child to end, at most until deadline_s (now_s()).
// 0 with *reaped filled, 1 at the deadline.
int wait_any(double deadline_s, Reaped* reaped);

// Ends a child that outlived its deadline: SIGTERM, then SIGKILL.
void stop_program(pid_t pid);

// The whole file, "" when it cannot be read.
std::string read_file(const std::string& path);

// The first line of a file that another program writes, once it is
// complete; "" when none came within timeout_ms.
std::string wait_for_line(const std::string& path, int timeout_ms);

// The host, for the benchmark's record: processors online and CPU model.
long online_cores();
std::string cpu_model();
