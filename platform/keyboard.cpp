#include "platform/keyboard.h"

#include <cerrno>
#include <csignal>
#include <cstddef>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include "pc/machine.h"
#include "pc/ring_buffer.h"
#include "platform/keyboard_test.h"
#include "platform/termination.h"

namespace {

constexpr int KEY_BREAK = 3; // Ctrl+C as a terminal without ISIG delivers it

void (*break_handler)();
volatile sig_atomic_t interrupt_requested;

// Standard input: one key read ahead by the key-pressed test.
int lookahead = -1;
bool input_ended;

struct termios saved_terminal;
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

void on_interrupt_signal(int)
{
    interrupt_requested = 1;
}

void run_break_handler()
{
    if (break_handler != nullptr)
        break_handler();
}

// Single keys without echo; Ctrl+C becomes an ordinary byte (3). Output
// processing stays as it was, since standard output usually shares the
// terminal.
void set_terminal_raw()
{
    if (!isatty(0) || tcgetattr(0, &saved_terminal) != 0)
        return;
    struct termios raw = saved_terminal;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &raw) == 0)
        terminal_changed = true;
}

// Reads one byte of standard input when one is waiting (or the input has
// ended); never blocks.
void look_for_key()
{
    if (lookahead >= 0 || input_ended)
        return;
    struct pollfd p = {0, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return;
    if (p.revents & POLLNVAL) {
        input_ended = true;
        return;
    }
    unsigned char byte;
    ssize_t n = read(0, &byte, 1);
    if (n == 1)
        lookahead = byte;
    else if (n == 0 || (errno != EINTR && errno != EAGAIN))
        input_ended = true;
}

// A Ctrl+C that came as a signal (from another process, or from a terminal
// that is not ours) is the key Ctrl+C to a read that would wait: the wait
// must not outlast it.
bool take_interrupt_as_key()
{
    if (!interrupt_requested)
        return false;
    interrupt_requested = 0;
    return true;
}

} // namespace

void kbd_restore_terminal()
{
    if (terminal_changed) {
        tcsetattr(0, TCSANOW, &saved_terminal);
        terminal_changed = false;
    }
}

void kbd_set_break_handler(void (*handler)())
{
    break_handler = handler;
    struct sigaction action {};
    action.sa_handler = on_interrupt_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    if (!scripted && !terminal_changed)
        set_terminal_raw();
}

bool kbd_hit()
{
    machine_service();
    if (interrupt_requested) {
        // The break runs here, on the program's own line, never inside the
        // signal handler.
        interrupt_requested = 0;
        run_break_handler();
    }
    if (scripted) {
        if (!hit_keys.empty() && hit_keys.front() == KEY_BREAK) {
            hit_keys.pop();
            run_break_handler();
        }
        return !hit_keys.empty();
    }
    look_for_key();
    if (lookahead == KEY_BREAK) {
        lookahead = -1;
        run_break_handler();
        look_for_key();
    }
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
        struct pollfd p = {0, POLLIN, 0};
        int ready = poll(&p, 1, 250);
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        if (p.revents & POLLNVAL)
            break;
        unsigned char byte;
        ssize_t n = read(0, &byte, 1);
        if (n == 1)
            return byte;
        if (n == 0 || (errno != EINTR && errno != EAGAIN))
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
    interrupt_requested = 1;
}
