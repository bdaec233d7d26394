#include "hostline/host_timer_win32.h"

namespace {

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

// A plain timer fires on the system's clock tick, 15.6 ms unless some
// program asks for finer; the transmitter's pace needs 1 ms. winmm is
// loaded only here, on hosts without high-resolution timers.
void raise_system_timer_resolution()
{
    static bool raised;
    if (raised)
        return;
    raised = true;
    HMODULE winmm = LoadLibraryW(L"winmm.dll");
    if (winmm == nullptr)
        return;
    using TimeBeginPeriod = UINT(WINAPI*)(UINT);
    auto begin_period = reinterpret_cast<TimeBeginPeriod>(
        reinterpret_cast<void*>(GetProcAddress(winmm, "timeBeginPeriod")));
    if (begin_period != nullptr)
        begin_period(1);
}

} // namespace

HANDLE host_timer_create()
{
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (timer != nullptr)
        return timer;
    // Older hosts refuse the flag.
    raise_system_timer_resolution();
    return CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

bool host_timer_set(HANDLE timer, int64_t ns)
{
    // Negative: relative, in 100 ns steps.
    LARGE_INTEGER due;
    due.QuadPart = -(ns > 100 ? (ns + 99) / 100 : 1);
    return SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) != 0;
}

void host_timer_sleep(HANDLE timer, int64_t ns)
{
    if (ns <= 0)
        return;
    if (timer != nullptr && host_timer_set(timer, ns)) {
        WaitForSingleObject(timer, INFINITE);
        return;
    }
    Sleep(static_cast<DWORD>((ns + 999'999) / 1'000'000));
}
