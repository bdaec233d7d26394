// dumputil as a job of an interactive shell on its terminal, loading into
// q7sim: started in the background, stopped and sent there, in a session of
// its own. It sets its terminal, and reads keys from it, only while the
// terminal is its own and it runs in the terminal's foreground; a load goes
// on to its end wherever it runs, and the shell gets its terminal back as it
// left it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <optional>
#include <string>
#include <termios.h>
#include <time.h>

#include "tests/e2e/pty_shell.h"
#include "tests/e2e/pty_sim.h"
#include "tests/support/screen_text.h"
#include "tests/support/transfer_support.h"

namespace {

constexpr char BACKGROUND[] = "dumputil: running in the background: keys are not read.\n";
constexpr char NOT_OWN[] = "dumputil: standard input is not this program's terminal: keys are not read.\n";
constexpr char SUCCESS[] = "\nSuccess END\n";
constexpr char DECLINED[] = "\nDo you really want to load the file? 'y'=load.\nQuit.\n";
constexpr char COUNTER[] = "Transmit packet=";

// Forty packets, each answered after 50 ms: about six seconds, time for a
// row to act while the load runs.
constexpr size_t FILE_BYTES = 40 * 1024;

void sleep_ms(int ms)
{
    struct timespec pause = {ms / 1000, (ms % 1000) * 1'000'000L};
    nanosleep(&pause, nullptr);
}

bool same_settings(const struct termios& a, const struct termios& b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
           std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

bool is_raw(const struct termios& tio)
{
    return (tio.c_lflag & (ICANON | ECHO | ISIG)) == 0;
}

size_t count_of(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

struct Job {
    TerminalShell& shell;
    std::string out_path;
    struct termios before;

    // Waits until the program's output shows more than count packet
    // counters.
    bool await_counters(size_t count, int timeout_ms)
    {
        for (int waited = 0; waited < timeout_ms; waited += 10) {
            if (count_of(read_text_file(out_path), COUNTER) > count)
                return true;
            sleep_ms(10);
        }
        return false;
    }
};

// The load is under way with the program in the foreground: it has its
// terminal raw. Ctrl+Z then: the terminal's stop signal to its foreground
// process group. Raw mode has the terminal's signal keys off (Ctrl+C and
// Ctrl+Z come to the program as bytes), so the signal is sent as the
// terminal sends it when its key is on, as kill -TSTP from elsewhere does.
// The shell reports the stopped job; the terminal is as it was. Then bg.
void stopped_then_sent_to_the_background(Job& job)
{
    ASSERT_TRUE(job.await_counters(0, 20000)) << read_text_file(job.out_path);
    EXPECT_TRUE(is_raw(job.shell.settings())) << "the program in the foreground has not set its terminal";
    pid_t group = job.shell.foreground();
    ASSERT_GT(group, 0);
    kill(-group, SIGTSTP);
    ASSERT_TRUE(job.shell.await_shown("Stopped", 10000)) << job.shell.shown();
    ASSERT_TRUE(job.shell.await_shown(TerminalShell::PROMPT, 10000)) << job.shell.shown();
    EXPECT_TRUE(same_settings(job.shell.settings(), job.before)) << "the terminal is not back while stopped";
    job.shell.type("bg\r");
    ASSERT_TRUE(job.shell.await_shown(TerminalShell::PROMPT, 10000)) << job.shell.shown();
}

// Its end awaited in the background, the shell reading its commands
// meanwhile: the program neither reads the keys typed to the shell nor sets
// the terminal, also at its end.
void ctrl_z_then_bg(Job& job)
{
    stopped_then_sent_to_the_background(job);
    if (testing::Test::HasFatalFailure())
        return;
    job.shell.type("wait %1; echo \"status=$?\"\r");
}

// Whether the shell's terminal is raw within timeout_ms: the program in the
// foreground has set it.
bool goes_raw(TerminalShell& shell, int timeout_ms)
{
    for (int waited = 0; waited < timeout_ms; waited += 2) {
        if (is_raw(shell.settings()))
            return true;
        sleep_ms(2);
    }
    return is_raw(shell.settings());
}

// Back in the foreground with fg while the load still runs: the program
// takes its terminal raw again, and gives it back at its end.
void ctrl_z_bg_then_fg(Job& job)
{
    stopped_then_sent_to_the_background(job);
    if (testing::Test::HasFatalFailure())
        return;
    size_t counters = count_of(read_text_file(job.out_path), COUNTER);
    ASSERT_TRUE(job.await_counters(counters, 20000)) << "the load stands still in the background";
    EXPECT_TRUE(same_settings(job.shell.settings(), job.before));
    job.shell.type("fg; echo \"status=$?\"\r");
    bool raw = goes_raw(job.shell, 10000);
    EXPECT_TRUE(raw) << "the program in the foreground again has not set its terminal";
}

// Stopped at the prompt and sent to the background, the program waits
// there without a look at the terminal, whose keys are the shell's: the
// shell takes the fg typed to it, the program its terminal again, and the
// y typed then answers the prompt.
void prompt_through_ctrl_z_bg_and_fg(Job& job)
{
    bool asked = false;
    for (int waited = 0; waited < 20000 && !asked; waited += 10) {
        asked = read_text_file(job.out_path).find("'y'=load.") != std::string::npos;
        if (!asked)
            sleep_ms(10);
    }
    ASSERT_TRUE(asked) << read_text_file(job.out_path);
    pid_t group = job.shell.foreground();
    ASSERT_GT(group, 0);
    kill(-group, SIGTSTP);
    ASSERT_TRUE(job.shell.await_shown("Stopped", 10000)) << job.shell.shown();
    job.shell.type("bg\r");
    ASSERT_TRUE(job.shell.await_shown(TerminalShell::PROMPT, 10000)) << job.shell.shown();
    // Some of the prompt's waits for a key pass in the background.
    sleep_ms(600);
    job.shell.type("fg; echo \"status=$?\"\r");
    bool raw = goes_raw(job.shell, 10000);
    ASSERT_TRUE(raw) << "the program in the foreground again has not set its terminal";
    job.shell.type("y");
}

// Under setsid the terminal is the shell's, not the program's: it stays as
// the shell left it, and a line typed meanwhile is the shell's next command.
void line_typed_during_the_load(Job& job)
{
    ASSERT_TRUE(job.await_counters(0, 20000)) << read_text_file(job.out_path);
    job.shell.type("echo typed-$((6*7))\r");
    ASSERT_TRUE(job.await_counters(1, 20000));
    EXPECT_TRUE(same_settings(job.shell.settings(), job.before)) << "the shell's terminal was set";
}

struct Row {
    const char* name;
    const char* command;               // typed to the shell; $PROGRAM is dumputil
    void (*during)(Job&) = nullptr;
    const char* out_end = SUCCESS;     // the end of the program's standard output
    const char* err = "";              // its standard error
    const char* shown_after = nullptr; // the terminal shows it after the status
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

class Job_ : public testing::TestWithParam<Row> {};

TEST_P(Job_, LoadsAndLeavesTheTerminalToItsOwner)
{
    const Row& row = GetParam();
    std::string dir = fixture_dir();
    Bytes file = system_image(2, 0x0105, FILE_BYTES, 13);
    write_fixture(dir, "PRESET.BIN", file);
    Sim sim = start_sim(dir, {"--rate", "115200", "--ack-ms", "50"});
    {
        TerminalShell shell(dir, {"DUMPUTIL_COM1=" + sim.line, "PROGRAM=" + built_binary("dumputil")});
        ASSERT_TRUE(shell.started()) << shell.shown();
        Job job{shell, dir + "/out", shell.settings()};
        ASSERT_FALSE(is_raw(job.before));

        shell.type(std::string(row.command) + "\r");
        if (row.during)
            row.during(job);
        // At the start of a line: the shell's answer, not the echo of the
        // command that asks for it.
        std::optional<std::string> status = shell.await_rest_of_line("\nstatus=", 30000);
        EXPECT_EQ(status.value_or("none"), "0") << shown(shell.shown());
        EXPECT_TRUE(shell.await_shown(TerminalShell::PROMPT, 5000)) << shown(shell.shown());
        if (row.shown_after) {
            EXPECT_TRUE(shell.await_shown(row.shown_after, 5000)) << shown(shell.shown());
        }
        EXPECT_TRUE(same_settings(shell.settings(), job.before)) << "the terminal is not as the shell left it";

        std::string out = read_text_file(dir + "/out");
        EXPECT_TRUE(ends_with(out, row.out_end)) << shown(out);
        EXPECT_EQ(read_text_file(dir + "/err"), row.err);
    }
    bool loads = std::strcmp(row.out_end, SUCCESS) == 0;
    if (!loads)
        kill(sim.process.pid, SIGTERM);
    ProcessResult sim_result = finish_process(sim.process, 10000);
    if (loads) {
        EXPECT_EQ(sim_result.exit_code, 0) << sim_result.err;
        EXPECT_TRUE(read_text_file(dir + "/RECEIVED.BIN") == std::string(file.begin(), file.end()));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, Job_,
    testing::Values(
        // A program not in its terminal's foreground leaves the terminal
        // alone and says so; the prompt finds no key: declined.
        Row{.name = "StartedWithAmpersand",
            .command = "\"$PROGRAM\" preset /B4 /Y > out 2> err & wait $!; echo \"status=$?\"",
            .err = BACKGROUND},
        Row{.name = "StartedWithAmpersandAtThePrompt",
            .command = "\"$PROGRAM\" preset /B4 > out 2> err & wait $!; echo \"status=$?\"", .out_end = DECLINED,
            .err = BACKGROUND},
        // timeout runs its program in a process group of its own, which is
        // not the terminal's foreground when a script started it.
        Row{.name = "UnderTimeoutFromAScript",
            .command = "bash -c 'timeout 30 \"$PROGRAM\" preset /B4 /Y > out 2> err; echo \"status=$?\"'",
            .err = BACKGROUND},
        // In a session of its own the terminal is not the program's at all.
        Row{.name = "UnderSetsid",
            .command = "setsid -w \"$PROGRAM\" preset /B4 /Y > out 2> err; echo \"status=$?\"",
            .during = line_typed_during_the_load, .err = NOT_OWN, .shown_after = "typed-42"},
        Row{.name = "UnderSetsidAtThePrompt",
            .command = "setsid -w \"$PROGRAM\" preset /B4 > out 2> err; echo \"status=$?\"", .out_end = DECLINED,
            .err = NOT_OWN},
        Row{.name = "CtrlZThenBg", .command = "\"$PROGRAM\" preset /B4 /Y > out 2> err", .during = ctrl_z_then_bg},
        Row{.name = "CtrlZBgThenFg", .command = "\"$PROGRAM\" preset /B4 /Y > out 2> err",
            .during = ctrl_z_bg_then_fg},
        Row{.name = "CtrlZAtThePromptBgThenFg", .command = "\"$PROGRAM\" preset /B4 > out 2> err",
            .during = prompt_through_ctrl_z_bg_and_fg}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

} // namespace
