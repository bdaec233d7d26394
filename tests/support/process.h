// Runs a built binary as a child process with the given arguments,
// environment additions and standard input, and collects what it printed.
#pragma once
#include <string>
#include <vector>

struct ProcessResult {
    int exit_code = -1;
    int signal = 0;
    std::string out;
    std::string err;
};

// The path of a built program (dumputil, q7sim). DUMPUTIL_BIN_DIR, when set,
// names the folder that holds them (the build folder otherwise).
std::string built_binary(const std::string& name);

struct Process {
    int pid = -1;
    int leader = -1; // the child to wait for when the program runs under one (see pty_sim.h), or -1
    int out_fd = -1; // memfd with standard output
    int err_fd = -1;
    int in_fd = -1;  // write end of standard input, or -1
};

// The environment of a test's child program: ours, an entry of extra
// ("NAME=value") in the place of ours of the same name, and each of
// DUMPUTIL_COM1 to DUMPUTIL_COM4 that neither sets set to a path where no
// device is, so that no program a test starts can open the machine's own
// serial device behind a default name (/dev/ttyS0 is the kernel's console
// on many machines).
std::vector<std::string> child_environment(const std::vector<std::string>& extra);
extern const char NO_PORT_CHOSEN[];

// Starts path with args; env entries are "NAME=value" given as
// child_environment takes them.
// With keep_stdin, in_fd is a pipe to the child's standard input;
// otherwise standard input is /dev/null.
Process start_process(const std::string& path, const std::vector<std::string>& args,
                      const std::vector<std::string>& env = {}, bool keep_stdin = false);
// A new folder of its own under TMPDIR (or /tmp), named stem.XXXXXX; ""
// when none could be made.
std::string new_temp_dir(const std::string& stem);
// Removes the folder and all it holds; true when it is gone.
bool remove_temp_dir(const std::string& dir);

// Waits at most timeout_ms (then kills it) and collects its output.
ProcessResult finish_process(Process& process, int timeout_ms = 60000);
ProcessResult run_process(const std::string& path, const std::vector<std::string>& args,
                          const std::vector<std::string>& env = {}, const std::string& input = "",
                          int timeout_ms = 60000);
// Everything in a memory file from its start ("" for -1).
std::string read_whole(int fd);
// What the process has printed on standard output so far.
std::string output_so_far(const Process& process);
