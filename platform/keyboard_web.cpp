// The keyboard in the browser: the page's buttons and keys, relayed by the
// worker ('y', 'n', and Stop as the byte Ctrl+C gives, 3, which takes the
// break handler's path as a raw terminal's Ctrl+C does). Waiting for a key
// suspends in the page's wait, which ends as soon as one comes.
#include "platform/host_keyboard.h"

#include <ctime>

#include "hostline/page_imports_web.h"

namespace {

int64_t now_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

} // namespace

// Stop comes as a key: no other interrupt reaches the program.
void host_keyboard_catch_interrupt() {}

// The page's keys are single keys already, never echoed.
int host_keyboard_make_raw()
{
    return HOST_INPUT_RAW;
}

void host_keyboard_restore() {}

int host_keyboard_take_waiting_byte()
{
    int key = page_key();
    return key >= 0 ? key : HOST_KEY_NONE;
}

int host_keyboard_wait_byte(int timeout_ms)
{
    int64_t deadline = now_ms() + timeout_ms;
    for (;;) {
        int key = page_key();
        if (key >= 0)
            return key;
        int64_t left = deadline - now_ms();
        if (left <= 0)
            return HOST_KEY_NONE;
        page_wait(static_cast<double>(left));
    }
}
