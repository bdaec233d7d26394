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
    const Row rows[] = {
        {"return from main", [] { start_program(); return 0; }, "cleanup\n", 0},
        {"return with 1", [] { start_program(); return 1; }, "cleanup\n", 1},
        {"exit_program", []() -> int { start_program(); exit_program(1); }, "cleanup\n", 1},
        {"exit_program 0", []() -> int { start_program(); exit_program(0); }, "cleanup\n", 0},
        {"break handler",
         [] {
             start_program();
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

} // namespace
