#include "platform/keyboard.h"

#include "pc/machine.h"
#include "platform/console.h"
#include "platform/host_keyboard.h"
#include "platform/termination.h"

namespace {

constexpr int KEY_BREAK = 3; // Ctrl+C as a terminal without ISIG delivers it

void (*break_handler)();
bool break_taken;

// Standard input: one key read ahead by the key-pressed test.
int lookahead = -1;
bool input_ended;

const KeyboardHost* keys_host = &host_keyboard;
// The host that changed the terminal, whichever gives the keys since.
const KeyboardHost* raw_host;
// Standard input is a terminal that the program leaves alone for the run.
bool terminal_left_alone;

void run_break_handler()
{
    break_taken = true;
    // The handler's text, and what the exit prints after it, must not wait
    // for ever on a stream that stopped taking text.
    con_end_waits();
    if (break_handler != nullptr)
        break_handler();
}

// Reads one byte of standard input when one is waiting (or the input has
// ended); never blocks.
void look_for_key()
{
    if (lookahead >= 0 || input_ended)
        return;
    int byte = keys_host->take_waiting_byte();
    if (byte >= 0)
        lookahead = byte;
    else if (byte == HOST_KEY_ENDED)
        input_ended = true;
}

// A Ctrl+C that came as a signal (from another process, or from a terminal
// that is not ours) is the key Ctrl+C to a read that would wait: the wait
// must not outlast it.
bool take_interrupt_as_key()
{
    return kbd_interrupt_requested.exchange(false);
}

} // namespace

std::atomic<bool> kbd_interrupt_requested;

const KeyboardHost host_keyboard = {
    host_keyboard_catch_interrupt, host_keyboard_make_raw, host_keyboard_restore,
    host_keyboard_take_waiting_byte, host_keyboard_wait_byte,
};

void kbd_use_host(const KeyboardHost* host)
{
    keys_host = host;
    lookahead = -1;
    input_ended = false;
}

void kbd_restore_terminal()
{
    if (raw_host != nullptr) {
        raw_host->restore();
        raw_host = nullptr;
    }
}

void kbd_set_break_handler(void (*handler)())
{
    break_handler = handler;
    keys_host->catch_interrupt();
    if (raw_host != nullptr || terminal_left_alone)
        return;
    int input = keys_host->make_raw();
    if (input == HOST_INPUT_RAW) {
        raw_host = keys_host;
    } else if (input == HOST_INPUT_BACKGROUND || input == HOST_INPUT_NOT_OWN) {
        // Its keys are the shell's or another program's, and a read from
        // the background would stop the program: none is read, and the
        // prompt's read finds the input ended, a declined answer. Ctrl+C
        // still comes as the signal when the terminal sends it.
        terminal_left_alone = true;
        input_ended = true;
        con_eprintf(input == HOST_INPUT_BACKGROUND ? "dumputil: running in the background: keys are not read.\n"
                                                   : "dumputil: standard input is not this program's terminal: "
                                                     "keys are not read.\n");
    }
}

bool kbd_break_waiting()
{
    if (kbd_interrupt_requested)
        return true;
    look_for_key();
    return lookahead == KEY_BREAK;
}

void kbd_take_break()
{
    // The break runs here, on the program's own line, never inside the
    // signal handler.
    if (kbd_interrupt_requested.exchange(false))
        run_break_handler();
    look_for_key();
    if (lookahead == KEY_BREAK) {
        lookahead = -1;
        run_break_handler();
        look_for_key();
    }
}

bool kbd_break_taken()
{
    return break_taken;
}

bool kbd_hit()
{
    machine_service();
    kbd_take_break();
    return lookahead >= 0;
}

int kbd_read()
{
    if (lookahead >= 0) {
        int key = lookahead;
        lookahead = -1;
        return key;
    }
    while (!input_ended) {
        exit_check_termination();
        if (take_interrupt_as_key())
            return KEY_BREAK;
        // A bounded wait, so that a signal that comes just before it is
        // still noticed well within a second.
        int byte = keys_host->wait_byte(250);
        if (byte >= 0)
            return byte;
        if (byte == HOST_KEY_ENDED)
            break;
    }
    input_ended = true;
    return -1;
}
