#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <windows.h>

#include "platform/console.h"
#include "platform/console_control_win32.h"
#include "platform/exit.h"
#include "platform/host_exit.h"
#include "platform/keyboard.h"
#include "platform/keyboard_test.h"
#include "tests/platform/child_process_win32.h"
#include "virtual/virtual_machine.h"

namespace {

void routine_for_test()
{
    con_printf("cleanup\n");
}

void break_for_test()
{
    con_printf("aborted\n");
    exit_program(1);
}

void start_program()
{
    vm_start();
    exit_register(routine_for_test);
    kbd_set_break_handler(break_for_test);
}

// Writes what the exit left behind on the body's standard output.
void print_raw(const char* text)
{
    DWORD n = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &n, nullptr);
}

TEST(ExitWin32, RoutineRunsOnceOnEveryOrdinaryWayOut)
{
    struct Row {
        const char* name;
        int (*body)();
        const char* out;
        int exit_code;
    };
    const Row rows[] = {
        {"return from main", [] { start_program(); return 0; }, "cleanup\r\n", 0},
        {"exit_program", []() -> int { start_program(); exit_program(1); }, "cleanup\r\n", 1},
        {"break handler",
         [] {
             start_program();
             kbd_test_script("\x03", 1);
             kbd_hit();
             return 0;
         },
         "aborted\r\ncleanup\r\n", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ChildRun result = run_in_child_process(row.body);
        EXPECT_EQ(result.out, row.out);
        EXPECT_EQ(result.exit_code, row.exit_code);
    }
}

// The execution state is the thread's: asked with ES_CONTINUOUS alone,
// SetThreadExecutionState gives back what was set before, which is then
// set again. A routine registered ahead of the program's runs after it.
EXECUTION_STATE execution_state()
{
    EXECUTION_STATE state = SetThreadExecutionState(ES_CONTINUOUS);
    SetThreadExecutionState(state);
    return state;
}

const char* awake_word()
{
    return execution_state() == (ES_CONTINUOUS | ES_SYSTEM_REQUIRED) ? "awake" : "may sleep";
}

// From the load's first message to its end, not from the start: a program
// that only asks, or waits at the prompt, lets the computer sleep; a load
// cut off leaves it free again at the process's end.
TEST(ExitWin32, TheComputerIsKeptAwakeFromTheLoadsStartToItsEnd)
{
    for (bool load_ends : {true, false}) {
        SCOPED_TRACE(load_ends);
        ChildRun result = run_in_child_process([load_ends] {
            std::atexit([] { print_raw(execution_state() == ES_CONTINUOUS ? "may sleep at the end\n" : "awake at the end\n"); });
            start_program();
            con_printf("%s at the start, ", awake_word());
            exit_note_load_unfinished(true);
            con_printf("%s in the load, ", awake_word());
            if (load_ends) {
                exit_note_load_unfinished(false);
                con_printf("%s after it, ", awake_word());
            }
            return 0;
        });
        EXPECT_EQ(result.out, std::string("may sleep at the start, awake in the load, ") +
                                  (load_ends ? "may sleep after it, " : "") + "cleanup\r\nmay sleep at the end\n");
    }
}

TEST(ExitWin32, ImmediateExitRunsNoHook)
{
    ChildRun result = run_in_child_process([]() -> int {
        host_exit_at_process_end([] { print_raw("hook ran"); });
        host_exit_immediately(7);
    });
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.exit_code, 7);
}

// A standard handle that is not valid in the process (closed here, or
// never given) is held with NUL: no handle the program opens later takes
// its value, which would get the console's text or give its keys.
TEST(ExitWin32, StandardHandleThatIsNotOpenIsNotTakenByALaterOpen)
{
    for (DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        SCOPED_TRACE(stream);
        ChildRun result = run_in_child_process([stream] {
            HANDLE report = GetStdHandle(STD_OUTPUT_HANDLE);
            HANDLE stale = CreateFileA("NUL", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            CloseHandle(stale);
            SetStdHandle(stream, stale);
            start_program();
            HANDLE standard = GetStdHandle(stream);
            bool taken = false;
            for (int i = 0; i < 64; ++i) {
                HANDLE later = CreateEventA(nullptr, FALSE, FALSE, nullptr);
                taken = taken || later == standard;
            }
            bool is_nul = GetFileType(standard) == FILE_TYPE_CHAR;
            SetStdHandle(STD_OUTPUT_HANDLE, report);
            con_printf("%s%s ", taken ? "taken" : "held", is_nul ? " by NUL" : "");
            return 0;
        });
        EXPECT_EQ(result.out, "held by NUL cleanup\r\n");
    }
}

// Standard error a pipe that is full and never read: printing there
// blocks.
void blocked_error_output()
{
    HANDLE read_end, write_end;
    if (!CreatePipe(&read_end, &write_end, nullptr, 4096))
        std::exit(3);
    DWORD no_wait = PIPE_NOWAIT;
    SetNamedPipeHandleState(write_end, &no_wait, nullptr, nullptr);
    char block[1024] = {};
    DWORD n = 0;
    while (WriteFile(write_end, block, sizeof block, &n, nullptr) && n > 0) {
    }
    DWORD wait = PIPE_WAIT;
    SetNamedPipeHandleState(write_end, &wait, nullptr, nullptr);
    SetStdHandle(STD_ERROR_HANDLE, write_end);
}

// Standard input that never ends and never has a key.
void silent_keyboard()
{
    HANDLE read_end, write_end;
    if (!CreatePipe(&read_end, &write_end, nullptr, 0))
        std::exit(3);
    SetStdHandle(STD_INPUT_HANDLE, read_end);
}

DWORD event_to_send;
bool load_cut_off; // the event comes in the middle of a load

// The console's control event a moment later, on a thread of its own as
// Windows sends it, wherever the program is by then. The handler gives the
// main thread its time and never returns before the process ends.
void event_from_outside()
{
    std::thread([] {
        Sleep(100);
        BOOL handled = exit_on_console_control(event_to_send);
        print_raw(handled ? "handler returned\n" : "handler passed\n");
    }).detach();
}

// A closed console window, a logoff and a shutdown each end the program
// through the routine with one line on standard error that says what
// happened, in Windows' words, and whether a load was cut off.
TEST(ExitWin32, CloseLogoffAndShutdownEndTheProgramThroughTheRoutine)
{
    struct Event {
        DWORD event;
        bool load_cut_off;
        const char* err;
    };
    const Event events[] = {
        {CTRL_CLOSE_EVENT, false, "dumputil: ended: the console window was closed.\r\n"},
        {CTRL_CLOSE_EVENT, true,
         "dumputil: ended: the console window was closed; the load did not finish, load the file again.\r\n"},
        {CTRL_LOGOFF_EVENT, true, "dumputil: ended: the user logged off; the load did not finish, load the file again.\r\n"},
        {CTRL_SHUTDOWN_EVENT, false, "dumputil: ended: Windows is shutting down.\r\n"},
        {CTRL_SHUTDOWN_EVENT, true,
         "dumputil: ended: Windows is shutting down; the load did not finish, load the file again.\r\n"},
    };
    struct Place {
        const char* name;
        int (*body)();
        bool error_seen;
    };
    const Place places[] = {
        {"blocked key read",
         [] {
             silent_keyboard();
             start_program();
             exit_note_load_unfinished(load_cut_off);
             event_from_outside();
             con_printf("key %d\n", kbd_read());
             return 0;
         },
         true},
        {"blocked console output",
         [] {
             blocked_error_output();
             start_program();
             event_from_outside();
             con_eprintf("message\n");
             con_printf("printed\n");
             return 0;
         },
         false},
    };
    for (const Event& event : events) {
        for (const Place& place : places) {
            SCOPED_TRACE(place.name);
            SCOPED_TRACE(event.err);
            event_to_send = event.event;
            load_cut_off = event.load_cut_off;
            ULONGLONG start = GetTickCount64();
            ChildRun result = run_in_child_process(place.body);
            EXPECT_LT(GetTickCount64() - start, 3000u);
            EXPECT_EQ(result.out, "cleanup\r\n");
            EXPECT_EQ(result.err, place.error_seen ? event.err : "");
            EXPECT_EQ(result.exit_code, 1);
        }
    }
}

TEST(ExitWin32, ControlHandlerPassesCtrlCAndBreakOn)
{
    EXPECT_FALSE(exit_on_console_control(CTRL_C_EVENT));
    EXPECT_FALSE(exit_on_console_control(CTRL_BREAK_EVENT));
    EXPECT_EQ(exit_termination_requested.load(), nullptr);
}

} // namespace
