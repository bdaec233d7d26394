// The console on a POSIX host: a reader that goes away raises no SIGPIPE.
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include "platform/console.h"
#include "tests/support/child.h"

namespace {

TEST(Console, ClosedOutputDoesNotKillTheProgram)
{
    ChildResult result = run_in_child([] {
        int ends[2];
        if (pipe(ends) != 0)
            return 3;
        close(ends[0]);
        dup2(ends[1], 1);
        con_printf("nobody reads this\n");
        con_eprintf("still alive\n");
        return 0;
    });
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.err, "still alive\n");
}

} // namespace
