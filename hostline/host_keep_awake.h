// The machine kept awake while a port is open: a sleep in the middle of a
// load would leave the instrument without a complete image. Each host
// fills the table (macOS: a power assertion; Linux: nothing); the tests
// put their own in place to count what is taken and given back.
#pragma once
#include <cstdint>

struct HostKeepAwakeCalls {
    bool (*take)(uint32_t* id); // false: nothing was taken
    void (*release)(uint32_t id);
};
extern HostKeepAwakeCalls host_keep_awake_calls;

struct HostKeepAwake {
    bool held;
    uint32_t id;
};
// Takes the machine's wakefulness for a port once; nothing when it holds it.
void host_keep_awake(HostKeepAwake* awake);
// Gives back what host_keep_awake took; nothing when it took nothing.
void host_let_sleep(HostKeepAwake* awake);
