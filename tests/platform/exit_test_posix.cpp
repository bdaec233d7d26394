// The exit service on a POSIX host: descriptors of closed standard
// streams, and every signal that ends the program wherever it is.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <string>
#include <time.h>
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

struct NamedSignal {
    int number;
    const char* name;
};

// Every signal that ends the program as SIGTERM does.
const NamedSignal ENDING_SIGNALS[] = {
    {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"},   {SIGQUIT, "SIGQUIT"},     {SIGUSR1, "SIGUSR1"},
    {SIGUSR2, "SIGUSR2"}, {SIGALRM, "SIGALRM"}, {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
    {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"},
#ifdef SIGPWR
    {SIGPWR, "SIGPWR"},
#endif
};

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

// Standard stream fd into a pipe that is full and never read: printing
// there blocks.
void blocked_output(int fd)
{
    int ends[2];
    if (pipe(ends) != 0)
        _exit(3);
    fcntl(ends[1], F_SETFL, O_NONBLOCK);
    char block[4096] = {};
    while (write(ends[1], block, sizeof block) > 0) {
    }
    while (write(ends[1], block, 1) > 0) {
    }
    fcntl(ends[1], F_SETFL, 0);
    dup2(ends[1], fd);
}

void blocked_error_output()
{
    blocked_output(2);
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
    for (const NamedSignal& sig : ENDING_SIGNALS) {
        for (const Row& row : rows) {
            SCOPED_TRACE(row.name);
            SCOPED_TRACE(sig.name);
            signal_to_send = sig.number;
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
        int unfinished; // -1: never noted; 1: noted; 0: noted, then cleared
        const char* end;
    };
    const Row rows[] = {
        {-1, "."},
        {1, "; the load did not finish, load the file again."},
        {0, "."},
    };
    for (const NamedSignal& sig : ENDING_SIGNALS) {
        for (const Row& row : rows) {
            std::string err = std::string("dumputil: ended by ") + sig.name + row.end + "\n";
            SCOPED_TRACE(err);
            signal_to_send = sig.number;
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
            EXPECT_EQ(result.err, err);
        }
    }
}

int64_t now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

// Standard output is a full pipe that nobody reads, and the program prints:
// a signal that ends it, a SIGINT and a Ctrl+C typed on the keyboard (no
// signal) each end it within a second all the same, through the routine
// and the break handler, whose text is dropped.
TEST(Exit, FullStandardOutputDoesNotHoldTheEnd)
{
    struct Row {
        const char* name;
        int sig; // 0: the key Ctrl+C instead
        const char* err;
    };
    const Row rows[] = {
        {"SIGTERM", SIGTERM, "dumputil: ended by SIGTERM; the load did not finish, load the file again.\n"},
        {"SIGQUIT", SIGQUIT, "dumputil: ended by SIGQUIT; the load did not finish, load the file again.\n"},
        {"SIGINT", SIGINT, "dumputil: the load did not finish, load the file again.\n"},
        {"the key Ctrl+C", 0, "dumputil: the load did not finish, load the file again.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        signal_to_send = row.sig;
        int64_t start = now_ms();
        ChildResult result = run_in_child(
            [&] {
                child_stdin_from_pipe(row.sig == 0 ? "\x03" : "", true);
                blocked_output(1);
                start_program();
                exit_note_load_unfinished(true);
                if (row.sig != 0)
                    signal_from_outside();
                con_printf("printed\n");
                return 0;
            },
            20);
        EXPECT_LT(now_ms() - start, 1000);
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exit_code, 1);
        EXPECT_EQ(result.err, row.err);
    }
}

} // namespace
