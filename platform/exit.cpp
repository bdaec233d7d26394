#include "platform/exit.h"

#include <cstdio>
#include <cstdlib>

#include "pc/machine.h"
#include "platform/console.h"
#include "platform/host_console.h"
#include "platform/host_exit.h"
#include "platform/termination.h"

namespace {

void (*exit_routine)();
bool routine_done;
bool handler_installed;
bool exiting;
bool load_unfinished;
bool load_succeeded;
bool termination_reported;

constexpr char LOAD_UNFINISHED[] = "the load did not finish, load the file again.";

// One line on standard error, so that a user whose load was cut off knows
// that the instrument holds no complete image. Written once, directly: the
// console's own writes may be what the signal interrupted. A stream nobody
// reads must not hold the end: the line is written only when there is room
// for it soon.
void report_termination()
{
    if (termination_reported)
        return;
    termination_reported = true;
    char line[128];
    int length = snprintf(line, sizeof line, "dumputil: ended%s%s%s\n", exit_termination_requested.load(),
                          load_unfinished ? "; " : ".", load_unfinished ? LOAD_UNFINISHED : "");
    con_end_heading_line();
    if (length > 0)
        host_exit_write_error_bounded(line, static_cast<size_t>(length));
}

// After a break, where the break handler's text stands before it: the
// second half of that line alone, and only when a load was cut off.
void report_unfinished_break()
{
    if (!kbd_break_taken() || !load_unfinished || termination_reported)
        return;
    char line[96];
    int length = snprintf(line, sizeof line, "dumputil: %s\n", LOAD_UNFINISHED);
    if (length > 0)
        host_exit_write_error_bounded(line, static_cast<size_t>(length));
}

void on_process_exit()
{
    exiting = true;
    con_end_waits();
    report_unfinished_break();
    if (exit_routine != nullptr && !routine_done) {
        routine_done = true;
        exit_routine();
    }
    machine_shutdown();
    kbd_restore_terminal();
}

} // namespace

std::atomic<const char*> exit_termination_requested{nullptr};

void exit_check_termination()
{
    if (exit_termination_requested != nullptr && !exiting) {
        report_termination();
        exit_program(1);
    }
}

void exit_note_load_unfinished(bool unfinished)
{
    load_unfinished = unfinished;
    host_exit_keep_awake(unfinished);
}

void exit_note_load_succeeded()
{
    load_succeeded = true;
}

void exit_register(void (*routine)())
{
    exit_routine = routine;
    if (handler_installed)
        return;
    handler_installed = true;
    host_exit_hold_standard_streams();
    host_console_ignore_broken_pipe();
    host_exit_at_process_end(on_process_exit);
    host_exit_catch_termination();
    machine_set_entry_hook(exit_check_termination);
    machine_set_error_line_hook(con_end_heading_line);
}

void exit_program(int code)
{
    // The instrument has the whole image: nothing after that undoes it.
    if (load_succeeded)
        code = 0;
    // exit() from inside the exit handler itself would be undefined; the
    // handler's remaining steps are then skipped rather than run twice.
    if (exiting)
        host_exit_immediately(code);
    std::exit(code);
}
