// The keyboard's standard input and break signal on the host.
#pragma once
#include <atomic>

// Set when the host was asked to interrupt the program (SIGINT, or a
// Ctrl+C that did not come as a byte of input); read and cleared by the
// keyboard. Set from a signal handler, or on some hosts from another
// thread: a lock-free atomic is safe for both.
extern std::atomic<bool> kbd_interrupt_requested;
static_assert(std::atomic<bool>::is_always_lock_free);

// Has the host's interrupt (SIGINT; on Windows Ctrl+C and Ctrl+Break) set
// kbd_interrupt_requested instead of ending the process.
void host_keyboard_catch_interrupt();

// What host_keyboard_make_raw found standard input to be.
constexpr int HOST_INPUT_KEPT = 0;       // no terminal to set: its bytes are the keys
constexpr int HOST_INPUT_RAW = 1;        // a terminal, set to single keys until the restore
// A terminal that the program must neither set nor read, left as it is:
constexpr int HOST_INPUT_BACKGROUND = 2; // its own, but it runs outside the terminal's foreground
constexpr int HOST_INPUT_NOT_OWN = 3;    // not the controlling terminal of the program's session

// Sets standard input, when it is the program's own terminal and the
// program is in its foreground, to single keys without echo, Ctrl+C an
// ordinary byte (3); output settings are left as they are. Returns what
// it found (HOST_INPUT_). From then on SIGTSTP (where the host has it)
// puts the settings back before the program stops, and raw mode comes back
// once it goes on in the terminal's foreground; outside it no key is read.
int host_keyboard_make_raw();
// Puts back the settings host_keyboard_make_raw found, unless the program
// is outside its terminal's foreground by then: the terminal is another
// program's to set there (the shell's, which took it at the stop).
void host_keyboard_restore();

// What the byte reads give back instead of a byte (0..255).
constexpr int HOST_KEY_NONE = -1;  // no byte yet (or a signal came first)
constexpr int HOST_KEY_ENDED = -2; // input ended or failed: no byte will come

// A byte of standard input when one is waiting; never blocks.
int host_keyboard_take_waiting_byte();
// A byte of standard input, waiting for one at most timeout_ms.
int host_keyboard_wait_byte(int timeout_ms);

// The keyboard reaches its host through this table: the functions above
// by default. Tests put scripted keys in their place.
struct KeyboardHost {
    void (*catch_interrupt)();
    int (*make_raw)();
    void (*restore)();
    int (*take_waiting_byte)();
    int (*wait_byte)(int timeout_ms);
};
extern const KeyboardHost host_keyboard;

// Keys come from host from now on, none of them taken ahead and its input
// not yet ended. A terminal made raw stays so until the exit restores it.
void kbd_use_host(const KeyboardHost* host);
