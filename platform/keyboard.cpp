#include "platform/keyboard.h"

#include <cstddef>

#include "pc/machine.h"
#include "pc/ring_buffer.h"
#include "platform/host_keyboard.h"
#include "platform/keyboard_test.h"
#include "platform/termination.h"

namespace {

constexpr int KEY_BREAK = 3; // Ctrl+C as a terminal without ISIG delivers it

void (*break_handler)();
bool break_taken;

// Standard input: one key read ahead by the key-pressed test.
int lookahead = -1;
bool input_ended;

// Standard input's terminal was set to single keys; the exit puts it back.
bool terminal_changed;

// Scripted mode: keys come from two queues instead of standard input. A
// full queue takes no more keys: a script keeps its first 256.
using KeyQueue = RingBuffer<int, 256>;
bool scripted;
KeyQueue hit_keys;  // seen by kbd_hit and kbd_read
KeyQueue read_keys; // seen by kbd_read alone

void queue_fill(KeyQueue* queue, const char* keys, size_t count)
{
    queue->clear();
    for (size_t i = 0; i < count && queue->push(static_cast<unsigned char>(keys[i])); ++i) {
    }
}

int queue_pop(KeyQueue* queue)
{
    return queue->empty() ? -1 : queue->pop();
}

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
    int byte = host_keyboard_take_waiting_byte();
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

void kbd_restore_terminal()
{
    if (terminal_changed) {
        host_keyboard_restore();
        terminal_changed = false;
    }
}

void kbd_set_break_handler(void (*handler)())
{
    break_handler = handler;
    host_keyboard_catch_interrupt();
    // Scripted keys leave the terminal as it is.
    if (!scripted && !terminal_changed)
        terminal_changed = host_keyboard_make_raw();
}

bool kbd_break_waiting()
{
    if (kbd_interrupt_requested)
        return true;
    if (scripted)
        return !hit_keys.empty() && hit_keys.front() == KEY_BREAK;
    look_for_key();
    return lookahead == KEY_BREAK;
}

void kbd_take_break()
{
    // The break runs here, on the program's own line, never inside the
    // signal handler.
    if (kbd_interrupt_requested.exchange(false))
        run_break_handler();
    if (scripted) {
        if (!hit_keys.empty() && hit_keys.front() == KEY_BREAK) {
            hit_keys.pop();
            run_break_handler();
        }
        return;
    }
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
    if (scripted)
        return !hit_keys.empty();
    return lookahead >= 0;
}

int kbd_read()
{
    if (scripted) {
        int key = queue_pop(&hit_keys);
        if (key >= 0)
            return key;
        if (take_interrupt_as_key())
            return KEY_BREAK;
        return queue_pop(&read_keys);
    }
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
        int byte = host_keyboard_wait_byte(250);
        if (byte >= 0)
            return byte;
        if (byte == HOST_KEY_ENDED)
            break;
    }
    input_ended = true;
    return -1;
}

void kbd_test_script(const char* keys, size_t count)
{
    scripted = true;
    queue_fill(&hit_keys, keys, count);
}

void kbd_test_script_reads(const char* keys, size_t count)
{
    scripted = true;
    queue_fill(&read_keys, keys, count);
}

void kbd_test_push(int key)
{
    scripted = true;
    hit_keys.push(key);
}

void kbd_test_raise_interrupt()
{
    kbd_interrupt_requested = true;
}
