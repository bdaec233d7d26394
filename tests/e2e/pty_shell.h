// An interactive shell on a pseudo-terminal of its own, as in a user's
// terminal window: bash leads the terminal's session, with job control; the
// test types on the terminal and reads what it shows.
#pragma once
#include <optional>
#include <string>
#include <sys/types.h>
#include <termios.h>
#include <vector>

class TerminalShell {
  public:
    // The shell's prompt, which it shows when it waits for a command.
    static constexpr const char* PROMPT = "shell> ";

    // bash in dir, with env ("NAME=value") added to ours; waits for its
    // first prompt.
    TerminalShell(const std::string& dir, const std::vector<std::string>& env);
    // Hangs the terminal up: the shell ends, and so do its jobs.
    ~TerminalShell();
    TerminalShell(const TerminalShell&) = delete;
    TerminalShell& operator=(const TerminalShell&) = delete;

    bool started() const { return started_; }
    // Keys as typed on the terminal's keyboard ("\r" for Enter).
    void type(const std::string& keys);
    // Waits at most timeout_ms until the terminal shows text after what the
    // waits before found; false when it did not come.
    bool await_shown(const std::string& text, int timeout_ms);
    // Waits for text and then for the end of its line: what stood between,
    // or nullopt when either did not come within timeout_ms.
    std::optional<std::string> await_rest_of_line(const std::string& text, int timeout_ms);
    const std::string& shown() const { return shown_; }
    // The terminal's settings as the kernel holds them (Linux: a master's
    // settings calls reach its slave).
    struct termios settings() const;
    // The terminal's foreground process group, -1 when none.
    pid_t foreground() const;

  private:
    // Takes what the terminal shows within timeout_ms; false when the shell
    // has gone.
    bool take_shown(int timeout_ms);

    int master_ = -1;
    pid_t shell_ = -1;
    std::string shown_;
    size_t seen_ = 0;
    bool started_ = false;
};
