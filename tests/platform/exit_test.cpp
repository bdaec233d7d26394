/*
 * Starts each table row's body in a child process and compares what the child printed and its exit
 * code with the row. Each body calls start_program first, so the exit routine and the break
 * handler are in place before the way out is taken. Ctrl+C arrives as a scripted key that kbd_hit
 * picks up.
 */
#include <gtest/gtest.h>

#include "platform/keyboard_test.h"
#include "tests/platform/exit_steps.h"
#include "tests/support/child.h"

namespace {

TEST(Exit, RoutineRunsOnceOnEveryOrdinaryWayOut)
{
    struct Row {
        const char* name;
        int (*body)();
        const char* out;
        int exit_code;
    };
    // The whole output is compared, so a routine that ran twice would print cleanup twice and fail
    // its row.
    const Row rows[] = {
        {"return from main", [] { start_program(); return 0; }, "cleanup\n", 0},
        {"return with 1", [] { start_program(); return 1; }, "cleanup\n", 1},
        {"exit_program", []() -> int { start_program(); exit_program(1); }, "cleanup\n", 1},
        {"exit_program 0", []() -> int { start_program(); exit_program(0); }, "cleanup\n", 0},
        {"break handler",
         [] {
             start_program();
             // The script is the single byte 3, Ctrl+C. Were it ignored, the return below would
             // give exit code 0, not 1.
             kbd_test_script("\x03", 1);
             kbd_hit();
             return 0;
         },
         "aborted\ncleanup\n", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChildResult result = run_in_child(row.body);
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.exit_code, row.exit_code);
    }
}

// Ctrl+C from the announcement of a load until it succeeded: after the break
// handler's text, standard error says that the load did not finish.
TEST(Exit, BreakDuringALoadSaysThatTheLoadDidNotFinish)
{
    struct Row {
        int unfinished; // -1: never noted; 1: noted; 0: noted, then cleared
        const char* err;
    };
    const Row rows[] = {
        {-1, ""},
        {1, "dumputil: the load did not finish, load the file again.\n"},
        {0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.unfinished);
        ChildResult result = run_in_child([&] {
            start_program();
            // Row 0 meets both conditions: it sets the note, then clears it.
            if (row.unfinished >= 0)
                exit_note_load_unfinished(true);
            if (row.unfinished == 0)
                exit_note_load_unfinished(false);
            kbd_test_script("\x03", 1);
            kbd_hit();
            return 0;
        });
        EXPECT_EQ(result.out, "aborted\ncleanup\n");
        EXPECT_EQ(result.err, row.err);
        EXPECT_EQ(result.exit_code, 1);
    }
}

} // namespace
