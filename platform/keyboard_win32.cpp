#include "platform/host_keyboard.h"

#include <windows.h>

#include "platform/console_control_win32.h"

namespace {

// An anonymous pipe cannot be waited on: it is looked at this often.
constexpr ULONGLONG PIPE_POLL_MS = 10;

// Set by the control handler, so that a wait for a key ends at once.
HANDLE interrupt_event;
bool interrupt_caught;

HANDLE raw_console; // the console input whose mode was changed, or nullptr
DWORD saved_console_mode;

// A key held down comes as one event with a repeat count.
int repeated_key;
WORD repeats_left;

enum class InputKind {
    none,
    console,
    pipe,
    file, // a disk file or a character device such as NUL: read directly
};

HANDLE standard_input()
{
    return GetStdHandle(STD_INPUT_HANDLE);
}

InputKind input_kind(HANDLE input)
{
    if (input == nullptr || input == INVALID_HANDLE_VALUE)
        return InputKind::none;
    DWORD mode;
    if (GetConsoleMode(input, &mode))
        return InputKind::console;
    if (GetFileType(input) == FILE_TYPE_PIPE)
        return InputKind::pipe;
    return InputKind::file;
}

int read_byte(HANDLE input)
{
    unsigned char byte;
    DWORD n = 0;
    if (ReadFile(input, &byte, 1, &n, nullptr))
        return n == 1 ? byte : HOST_KEY_ENDED;
    // Cancelled by the exit's control handler: as a read interrupted by a
    // signal.
    return GetLastError() == ERROR_OPERATION_ABORTED ? HOST_KEY_NONE : HOST_KEY_ENDED;
}

// A pipe whose writer has closed it fails the look once its bytes are read.
int take_pipe_byte(HANDLE input)
{
    DWORD waiting = 0;
    if (!PeekNamedPipe(input, nullptr, 0, nullptr, &waiting, nullptr))
        return HOST_KEY_ENDED;
    return waiting > 0 ? read_byte(input) : HOST_KEY_NONE;
}

// The next key of the console's input that gives a byte; the events that
// give none (releases, Shift, arrows, the mouse, the window) are passed
// over. Never blocks.
int take_console_key(HANDLE input)
{
    if (repeats_left > 0) {
        --repeats_left;
        return repeated_key;
    }
    // A wait of no time makes Wine's console read its terminal: without it
    // a key typed there is never counted.
    WaitForSingleObject(input, 0);
    for (;;) {
        DWORD count = 0;
        if (!GetNumberOfConsoleInputEvents(input, &count))
            return HOST_KEY_ENDED;
        if (count == 0)
            return HOST_KEY_NONE;
        INPUT_RECORD record;
        DWORD n = 0;
        if (!ReadConsoleInputA(input, &record, 1, &n))
            return HOST_KEY_ENDED;
        if (n == 0)
            return HOST_KEY_NONE;
        if (record.EventType != KEY_EVENT)
            continue;
        const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
        auto byte = static_cast<unsigned char>(key.uChar.AsciiChar);
        if (!key.bKeyDown || byte == 0)
            continue;
        repeated_key = byte;
        repeats_left = key.wRepeatCount > 1 ? static_cast<WORD>(key.wRepeatCount - 1) : 0;
        return byte;
    }
}

// Waits are alertable, so that the exit's control handler can end them.
int wait_console_key(HANDLE input, ULONGLONG deadline)
{
    for (;;) {
        int key = take_console_key(input);
        ULONGLONG now = GetTickCount64();
        if (key != HOST_KEY_NONE || now >= deadline)
            return key;
        HANDLE events[2] = {input, interrupt_event};
        DWORD count = interrupt_event != nullptr ? 2 : 1;
        DWORD woken = WaitForMultipleObjectsEx(count, events, FALSE, static_cast<DWORD>(deadline - now), TRUE);
        // The interrupt, an alert, the time-out or a failure end the wait.
        if (woken != WAIT_OBJECT_0)
            return HOST_KEY_NONE;
    }
}

int wait_pipe_byte(HANDLE input, ULONGLONG deadline)
{
    for (;;) {
        int byte = take_pipe_byte(input);
        ULONGLONG now = GetTickCount64();
        if (byte != HOST_KEY_NONE || now >= deadline)
            return byte;
        DWORD step = static_cast<DWORD>(deadline - now < PIPE_POLL_MS ? deadline - now : PIPE_POLL_MS);
        // The interrupt or an alert ends the wait.
        bool woken = interrupt_event != nullptr ? WaitForSingleObjectEx(interrupt_event, step, TRUE) != WAIT_TIMEOUT
                                                : SleepEx(step, TRUE) != 0;
        if (woken)
            return HOST_KEY_NONE;
    }
}

} // namespace

BOOL WINAPI kbd_on_console_control(DWORD event)
{
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        return FALSE;
    kbd_interrupt_requested = true;
    if (interrupt_event != nullptr)
        SetEvent(interrupt_event);
    return TRUE;
}

void host_keyboard_catch_interrupt()
{
    if (interrupt_caught)
        return;
    interrupt_caught = true;
    interrupt_event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    SetConsoleCtrlHandler(kbd_on_console_control, TRUE);
}

// Without line input and echo each key comes at once and unseen; without
// processed input a typed Ctrl+C is the key 3, not a control event. The
// output's mode stays as it was.
int host_keyboard_make_raw()
{
    HANDLE input = standard_input();
    DWORD mode;
    if (input_kind(input) != InputKind::console || !GetConsoleMode(input, &mode))
        return HOST_INPUT_KEPT;
    DWORD raw = mode & ~static_cast<DWORD>(ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT | ENABLE_PROCESSED_INPUT);
    if (!SetConsoleMode(input, raw))
        return HOST_INPUT_KEPT;
    raw_console = input;
    saved_console_mode = mode;
    return HOST_INPUT_RAW;
}

void host_keyboard_restore()
{
    if (raw_console != nullptr)
        SetConsoleMode(raw_console, saved_console_mode);
}

int host_keyboard_take_waiting_byte()
{
    HANDLE input = standard_input();
    switch (input_kind(input)) {
    case InputKind::console:
        return take_console_key(input);
    case InputKind::pipe:
        return take_pipe_byte(input);
    case InputKind::file:
        return read_byte(input);
    case InputKind::none:
        break;
    }
    return HOST_KEY_ENDED;
}

int host_keyboard_wait_byte(int timeout_ms)
{
    HANDLE input = standard_input();
    ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(timeout_ms > 0 ? timeout_ms : 0);
    switch (input_kind(input)) {
    case InputKind::console:
        return wait_console_key(input, deadline);
    case InputKind::pipe:
        return wait_pipe_byte(input, deadline);
    case InputKind::file:
        return read_byte(input);
    case InputKind::none:
        break;
    }
    return HOST_KEY_ENDED;
}
