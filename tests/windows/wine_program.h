// The Windows program (DUMPUTIL_WINDOWS_BUILD/dumputil.exe) run from Linux
// under Wine, in the Windows build's own prefix (scripts/wine-env), with its
// COM ports pointed at pseudo-terminals.
#pragma once
#include <optional>
#include <string>
#include <vector>

// The Windows build these tests run.
std::string windows_build_dir();

// The path as Wine's drive Z: (the Linux root) names it.
std::string windows_path(const std::string& path);

// COMn of the prefix stands for target while the object lives, and for
// nothing afterwards (the prefix maps COM1..COM4 to fixed symlinks; see
// scripts/wine-env).
class WineComPort {
public:
    WineComPort(int com, const std::string& target);
    ~WineComPort();
    WineComPort(const WineComPort&) = delete;
    WineComPort& operator=(const WineComPort&) = delete;

private:
    int com_;
};

struct WineRun {
    int exit_code = -1;
    int signal = 0;
    bool timed_out = false;
    std::string out; // standard output, a pipe: Wine's console leaves it as written
    std::string err;
    double wall_s = 0;
    double cpu_s = 0; // the program's own, user and system
};

// Standard input: a pipe that takes keys once standard output holds after
// (at once when after is empty), and then ends. The pipe is one that
// Windows made (piped_keys.exe passes the keys on into it): under Wine a
// pipe from Linux cannot be looked at with PeekNamedPipe.
struct PipedKeys {
    std::string keys;
    std::string after;
};

// dumputil.exe with args in dir; env entries ("NAME=value") are added to
// the environment, in the place of a variable of the same name, and our
// own DUMPUTIL_ variables are left out.
// Standard input is /dev/null without input; standard output and error are
// pipes. Killed after timeout_ms.
WineRun run_dumputil_exe(const std::string& dir, const std::vector<std::string>& args,
                         const std::optional<PipedKeys>& input = std::nullopt,
                         const std::vector<std::string>& env = {}, int timeout_ms = 120000);
// Another program of the Windows build (dumputil-ports.exe, dumputil-file.exe),
// run the same way.
WineRun run_windows_exe(const std::string& exe, const std::string& dir, const std::vector<std::string>& args,
                        const std::optional<PipedKeys>& input = std::nullopt,
                        const std::vector<std::string>& env = {}, int timeout_ms = 120000);

// The same on a terminal of its own (a pseudo-terminal), which Wine shows
// the program's console on: out is what the terminal received, Wine's
// escape sequences included, err stays empty. A terminal is no pipe: it
// is not the place for keys (PipedKeys).
WineRun run_windows_exe_on_terminal(const std::string& exe, const std::string& dir,
                                    const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                                    int timeout_ms = 60000);
