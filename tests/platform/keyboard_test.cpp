#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/keyboard_test.h"
#include "tests/platform/keyboard_steps.h"

namespace {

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
        int unread = std::getchar();
        if (unread != EOF)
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
        kbd_set_break_handler(show_break);
        kbd_test_script("x\x03", 2);
        show_hit(); show_read(); show_hit();
        return 0;
    });
    EXPECT_EQ(result.out, "h1 r120 <break>");
    EXPECT_EQ(result.exit_code, 1);
}

} // namespace
