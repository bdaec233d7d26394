// The keyboard on a POSIX host: SIGINT, from the program itself or from
// another process; a standard input that is not open.
#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "tests/platform/keyboard_steps.h"

namespace {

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

// Standard input closed under the keyboard (no descriptor behind it at all)
// has ended, at the key test and at the read: nothing waits on it.
TEST(Keyboard, ClosedStandardInputHasEnded)
{
    for (bool test_first : {true, false}) {
        SCOPED_TRACE(test_first ? "key test first" : "read first");
        ChildResult result = run_in_child([test_first] {
            keyboard_on_pipe("", true);
            close(0);
            if (fcntl(0, F_GETFD) >= 0)
                return 2;
            if (test_first)
                show_hit();
            show_read();
            show_hit();
            return 0;
        });
        EXPECT_EQ(result.out, test_first ? "h0 r-1 h0 " : "r-1 h0 ");
        EXPECT_EQ(result.exit_code, 0);
    }
}

} // namespace
