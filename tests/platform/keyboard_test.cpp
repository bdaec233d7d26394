#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <string>
#include <unistd.h>

#include "pc/virtual_machine.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/keyboard.h"
#include "platform/keyboard_test.h"
#include "tests/support/child.h"

namespace {

void break_for_test()
{
    con_printf("<break>");
    exit_program(1);
}

// Standard input becomes a pipe holding input; it ends there unless
// keep_open. The keyboard is set up as the program does.
void keyboard_on_pipe(const std::string& input, bool keep_open = false)
{
    int ends[2];
    if (pipe(ends) != 0)
        _exit(3);
    if (write(ends[1], input.data(), input.size()) != static_cast<ssize_t>(input.size()))
        _exit(3);
    if (!keep_open)
        close(ends[1]);
    dup2(ends[0], 0);
    close(ends[0]);
    vm_start();
    kbd_set_break_handler(break_for_test);
}

// "h1" for a key waiting, "h0" for none; "r<code>" for a key read.
void show_hit()
{
    con_printf("h%d ", kbd_hit() ? 1 : 0);
}

void show_read()
{
    con_printf("r%d ", kbd_read());
}

TEST(Keyboard, PipedBytesAreKeysUntilTheInputEnds)
{
    ChildResult result = run_in_child([] {
        keyboard_on_pipe("ay\r");
        show_hit(); show_hit(); show_read(); show_read(); show_hit(); show_read();
        show_hit(); show_read(); show_read();
        return 0;
    });
    EXPECT_EQ(result.out, "h1 h1 r97 r121 h1 r13 h0 r-1 r-1 ");
    EXPECT_EQ(result.exit_code, 0);
}

TEST(Keyboard, CtrlCIsTheBreakAtTheKeyTestButAKeyAtTheRead)
{
    struct Row {
        const char* name;
        void (*steps)();
        const char* out;
        int exit_code;
    };
    const Row rows[] = {
        {"key test", [] { show_hit(); show_read(); show_hit(); }, "h1 r97 <break>", 1},
        {"read", [] { show_read(); show_read(); show_hit(); }, "r97 r3 h1 ", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChildResult result = run_in_child([&] {
            keyboard_on_pipe("a\x03z");
            row.steps();
            return 0;
        });
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.exit_code, row.exit_code);
    }
}

// A SIGINT is the break at a key test; to a key read it is the key Ctrl+C,
// whether it was pending when the read began or came while it waited on
// input that sends nothing.
TEST(Keyboard, InterruptSignalIsCtrlCToAKeyReadAndTheBreakAtAKeyTest)
{
    ChildResult result = run_in_child([] {
        keyboard_on_pipe("k", true);
        kill(getpid(), SIGINT);
        con_printf("alive ");
        show_read();
        show_hit();
        show_read();
        pid_t target = getpid();
        if (fork() == 0) {
            usleep(100 * 1000);
            kill(target, SIGINT);
            _exit(0);
        }
        struct timespec start, end;
        clock_gettime(CLOCK_MONOTONIC, &start);
        show_read();
        clock_gettime(CLOCK_MONOTONIC, &end);
        long waited_ms = (end.tv_sec - start.tv_sec) * 1000 + (end.tv_nsec - start.tv_nsec) / 1'000'000;
        con_printf("%s ", waited_ms < 100 + 250 + 100 ? "soon" : "late");
        kill(getpid(), SIGINT);
        show_hit();
        return 0;
    });
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.out, "alive r3 h1 r107 r3 soon <break>");
    EXPECT_EQ(result.exit_code, 1);
}

TEST(Keyboard, ScriptedKeysLeaveStandardInputAlone)
{
    ChildResult result = run_in_child([] {
        keyboard_on_pipe("s");
        kbd_test_script("ab", 2);
        kbd_test_script_reads("y", 1);
        show_hit(); show_read(); show_read(); show_hit(); show_read(); show_read();
        kbd_test_push('q');
        show_hit(); show_read();
        kbd_test_raise_interrupt();
        show_read();
        kbd_test_push('\x03');
        show_read();
        char unread = 0;
        if (read(0, &unread, 1) == 1)
            con_printf("stdin:%c ", unread);
        kbd_test_raise_interrupt();
        show_hit();
        return 0;
    });
    EXPECT_EQ(result.out, "h1 r97 r98 h0 r121 r-1 h1 r113 r3 r3 stdin:s <break>");
    EXPECT_EQ(result.exit_code, 1);
}

// A script longer than the queue keeps its first 256 keys; a key pushed
// into the full queue is dropped, one pushed after a read is taken.
TEST(Keyboard, FullScriptedQueueTakesNoMoreKeys)
{
    ChildResult result = run_in_child([] {
        vm_start();
        std::string keys(300, 'k');
        keys[255] = 'e';
        kbd_test_script(keys.data(), keys.size());
        kbd_test_push('p');
        std::string read(1, static_cast<char>(kbd_read()));
        kbd_test_push('q');
        for (int key; (key = kbd_read()) >= 0;)
            read += static_cast<char>(key);
        con_printf("%d %s", static_cast<int>(read.size()), read.substr(read.size() - 3).c_str());
        return 0;
    });
    EXPECT_EQ(result.out, "257 keq");
    EXPECT_EQ(result.exit_code, 0);
}

TEST(Keyboard, ScriptedCtrlCAtTheKeyTestIsTheBreak)
{
    ChildResult result = run_in_child([] {
        vm_start();
        kbd_set_break_handler(break_for_test);
        kbd_test_script("x\x03", 2);
        show_hit(); show_read(); show_hit();
        return 0;
    });
    EXPECT_EQ(result.out, "h1 r120 <break>");
    EXPECT_EQ(result.exit_code, 1);
}

} // namespace
