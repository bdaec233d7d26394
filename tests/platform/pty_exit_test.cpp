#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include "platform/console.h"
#include "platform/delay.h"
#include "platform/exit.h"
#include "tests/support/child.h"

namespace {

void routine_for_test()
{
    con_printf("cleanup\n");
}

int signal_to_send;

// On the host's real clock: a signal from another process must wake the
// program from a long wait and end it through the exit routine.
TEST(ExitHost, TerminationSignalEndsARealDelay)
{
    for (int sig : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        signal_to_send = sig;
        ChildResult result = run_in_child(
            [] {
                exit_register(routine_for_test);
                pid_t target = getpid();
                if (fork() == 0) {
                    usleep(100 * 1000);
                    kill(target, signal_to_send);
                    _exit(0);
                }
                delay_ms(30000);
                con_printf("delay ended\n");
                return 0;
            },
            20);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.out, "cleanup\n");
        EXPECT_EQ(result.exit_code, 1);
    }
}

} // namespace
