#include "platform/host_exit.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <windows.h>

#include "platform/console_control_win32.h"
#include "platform/host_console.h"

namespace {

// How long the control handler holds the process for the main thread's
// exit. Windows itself ends a closed console's process after about 5 s.
constexpr ULONGLONG END_WAIT_MS = 10000;
// How often the main thread is woken meanwhile: a write it began just after
// a wake-up would block again.
constexpr DWORD WAKE_STEP_MS = 50;
constexpr DWORD ERROR_WRITE_MS = 100;

HANDLE main_thread; // a real handle, usable from the handler's thread
bool termination_caught;

void (*process_end_hook)();
// From here on the main thread's own writes and waits are the exit's: they
// are no longer interrupted.
std::atomic<bool> process_ending;

char error_text[256];
size_t error_size;
HANDLE error_writer; // the last bounded write's thread, or nullptr

void CALLBACK do_nothing(ULONG_PTR) {}

// As a signal interrupts a blocking call on POSIX: a synchronous read or
// write fails with ERROR_OPERATION_ABORTED, an alertable wait returns
// WAIT_IO_COMPLETION, and the caller then sees the request.
void interrupt_main_thread()
{
    CancelSynchronousIo(main_thread);
    QueueUserAPC(do_nothing, main_thread, 0);
}

void run_at_process_end()
{
    process_ending = true;
    process_end_hook();
    // The load is over, whatever its end: the computer may sleep again.
    SetThreadExecutionState(ES_CONTINUOUS);
}

bool is_open_handle(HANDLE handle)
{
    DWORD flags;
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetHandleInformation(handle, &flags);
}

DWORD WINAPI write_error_text(LPVOID)
{
    size_t done = 0;
    while (done < error_size) {
        ptrdiff_t n = host_console_write(2, error_text + done, error_size - done);
        if (n < 0)
            break;
        done += static_cast<size_t>(n);
    }
    return 0;
}

} // namespace

BOOL WINAPI exit_on_console_control(DWORD event)
{
    switch (event) {
    case CTRL_CLOSE_EVENT:
        exit_termination_requested = ": the console window was closed";
        break;
    case CTRL_LOGOFF_EVENT:
        exit_termination_requested = ": the user logged off";
        break;
    case CTRL_SHUTDOWN_EVENT:
        exit_termination_requested = ": Windows is shutting down";
        break;
    default:
        return FALSE;
    }
    // The main thread ends the process through the exit routine, which
    // gives the port back; this thread only waits for it.
    ULONGLONG deadline = GetTickCount64() + END_WAIT_MS;
    while (!process_ending && GetTickCount64() < deadline) {
        interrupt_main_thread();
        if (WaitForSingleObject(main_thread, WAKE_STEP_MS) == WAIT_OBJECT_0)
            return TRUE;
    }
    ULONGLONG now = GetTickCount64();
    if (now < deadline)
        WaitForSingleObject(main_thread, static_cast<DWORD>(deadline - now));
    return TRUE;
}

void host_exit_catch_termination()
{
    if (termination_caught)
        return;
    termination_caught = true;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &main_thread, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    SetConsoleCtrlHandler(exit_on_console_control, TRUE);
}

// A standard handle that is not open (the parent passed none, or one that
// is not valid here) could be the value the next CreateFile returns: the
// serial port would then get the console's text.
void host_exit_hold_standard_streams()
{
    const DWORD streams[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (DWORD stream : streams) {
        if (is_open_handle(GetStdHandle(stream)))
            continue;
        HANDLE held = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (held != INVALID_HANDLE_VALUE)
            SetStdHandle(stream, held);
    }
}

void host_exit_at_process_end(void (*hook)())
{
    process_end_hook = hook;
    std::atexit(run_at_process_end);
}

// Sleep in the middle of a load would leave the instrument without a
// complete image: from the load's first message to its end the computer
// stays awake (ES_CONTINUOUS holds the request on this, the main, thread
// until it is cleared). Windows still sleeps when told to: the lid, the
// power button, the Start menu.
void host_exit_keep_awake(bool awake)
{
    SetThreadExecutionState(awake ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED : ES_CONTINUOUS);
}

// The write runs on a thread of its own, so that a pipe nobody reads holds
// up neither the caller nor, once the write is cancelled, the stream.
void host_exit_write_error_bounded(const char* text, size_t size)
{
    if (error_writer != nullptr) {
        if (WaitForSingleObject(error_writer, 0) != WAIT_OBJECT_0)
            return; // the last one is still stuck: its text may not change
        CloseHandle(error_writer);
        error_writer = nullptr;
    }
    error_size = size < sizeof error_text ? size : sizeof error_text;
    std::memcpy(error_text, text, error_size);
    error_writer = CreateThread(nullptr, 0, write_error_text, nullptr, 0, nullptr);
    if (error_writer == nullptr)
        return;
    if (WaitForSingleObject(error_writer, ERROR_WRITE_MS) != WAIT_OBJECT_0) {
        CancelSynchronousIo(error_writer);
        WaitForSingleObject(error_writer, ERROR_WRITE_MS);
    }
}

// No exit hook runs: atexit's list is the C runtime's, which ExitProcess
// would still run; TerminateProcess ends the process as _exit does.
void host_exit_immediately(int code)
{
    SetThreadExecutionState(ES_CONTINUOUS);
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
    ExitProcess(static_cast<UINT>(code)); // not reached
}
