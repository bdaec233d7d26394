// The exit service on a POSIX host: descriptors of closed standard
// streams, and SIGTERM and SIGHUP wherever the program is.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "tests/platform/exit_steps.h"
#include "tests/support/child.h"

namespace {

TEST(Exit, ClosedStandardStreamIsNotTakenByTheNextOpen)
{
    for (int closed : {0, 1, 2}) {
        SCOPED_TRACE(closed);
        ChildResult result = run_in_child([closed] {
            close(closed);
            start_program();
            int fd = open("/dev/null", O_RDONLY);
            return fd > 2 ? 0 : 2;
        });
        EXPECT_EQ(result.exit_code, 0);
    }
}

int signal_to_send;

void raise_signal(void*)
{
    raise(signal_to_send);
}

void do_nothing(void*) {}

void print_still_waiting(void*)
{
    con_printf("still waiting\n");
}

// A second process sends the signal a moment later, wherever the program
// is by then.
void signal_from_outside()
{
    pid_t target = getpid();
    if (fork() == 0) {
        usleep(100 * 1000);
        kill(target, signal_to_send);
        _exit(0);
    }
}

// Standard input that never ends and never has a key.
void silent_keyboard()
{
    int ends[2];
    if (pipe(ends) != 0)
        _exit(3);
    dup2(ends[0], 0);
}

// Standard error into a pipe that is full and never read: printing there
// blocks.
void blocked_error_output()
{
    int ends[2];
    if (pipe(ends) != 0)
        _exit(3);
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    char block[4096] = {};
    while (write(ends[1], block, sizeof block) > 0) {
    }
    fcntl(ends[1], F_SETFL, 0);
    dup2(ends[1], 2);
}

TEST(Exit, TerminationSignalsEndTheProgramThroughTheRoutine)
{
    struct Row {
        const char* name;
        int (*body)();
    };
    const Row rows[] = {
        {"virtual delay",
         [] {
             start_program();
             vm_call_at(1000, raise_signal, nullptr);
             // A signal that interrupted no wait still ends the long one at
             // its next step (the virtual clock steps from call to call).
             vm_call_at(500'000, do_nothing, nullptr);
             vm_call_at(1'000'000, print_still_waiting, nullptr);
             delay_ms(60000);
             con_printf("delay ended\n");
             return 0;
         }},
        {"blocked key read",
         [] {
             silent_keyboard();
             start_program();
             signal_from_outside();
             con_printf("key %d\n", kbd_read());
             return 0;
         }},
        {"blocked console output",
         [] {
             blocked_error_output();
             start_program();
             signal_from_outside();
             con_eprintf("message\n");
             con_printf("printed\n");
             return 0;
         }},
    };
    for (int sig : {SIGTERM, SIGHUP}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            SCOPED_TRACE(sig);
            signal_to_send = sig;
            ChildResult result = run_in_child(row.body, 20);
            EXPECT_EQ(result.signal, 0);
            EXPECT_EQ(result.out, "cleanup\n");
            EXPECT_EQ(result.exit_code, 1);
        }
    }
}

} // namespace

namespace {

// One line on standard error names the signal, and says when a load was cut
// off: from the announcement until the load succeeded.
TEST(Exit, TerminationSaysWhichSignalAndWhetherALoadWasCutOff)
{
    struct Row {
        int sig;
        int unfinished; // -1: never noted; 1: noted; 0: noted, then cleared
        const char* err;
    };
    const Row rows[] = {
        {SIGTERM, -1, "dumputil: ended by SIGTERM.\n"},
        {SIGHUP, -1, "dumputil: ended by SIGHUP.\n"},
        {SIGTERM, 1, "dumputil: ended by SIGTERM; the load did not finish, load the file again.\n"},
        {SIGHUP, 1, "dumputil: ended by SIGHUP; the load did not finish, load the file again.\n"},
        {SIGTERM, 0, "dumputil: ended by SIGTERM.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.err);
        signal_to_send = row.sig;
        ChildResult result = run_in_child([&] {
            start_program();
            if (row.unfinished >= 0)
                exit_note_load_unfinished(true);
            if (row.unfinished == 0)
                exit_note_load_unfinished(false);
            vm_call_at(1000, raise_signal, nullptr);
            delay_ms(1000);
            return 0;
        });
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.out, "cleanup\n");
        EXPECT_EQ(result.err, row.err);
    }
}

} // namespace
