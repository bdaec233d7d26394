// Provides platform/exit.h and exit_check_termination for the fuzz build.
// The harness never sends SIGTERM or SIGHUP, so no signal is handled here,
// and the standard streams are the fuzzer's own.
#include "fuzz/fuzz_exit.h"

#include "pc/machine.h"
#include "platform/exit.h"
#include "platform/termination.h"

namespace {

void (*exit_routine)();
bool routine_done;

} // namespace

void exit_check_termination()
{
}

// The harness sends no termination signal, so there is no line to word.
void exit_note_load_unfinished(bool)
{
}

void exit_note_load_succeeded()
{
}

void exit_register(void (*routine)())
{
    exit_routine = routine;
    machine_set_entry_hook(exit_check_termination);
}

void exit_program(int code)
{
    throw ProgramExit{code};
}

int fuzz_run_program(int (*body)(void* arg), void* arg)
{
    exit_routine = nullptr;
    routine_done = false;
    int code;
    try {
        code = body(arg);
    } catch (const ProgramExit& exit) {
        code = exit.code;
    }
    // As at process end: the routine once; an exit from inside it ends the
    // process with its code and skips what is left of the routine.
    if (exit_routine != nullptr && !routine_done) {
        routine_done = true;
        try {
            exit_routine();
        } catch (const ProgramExit& exit) {
            code = exit.code;
        }
    }
    machine_shutdown();
    return code;
}
