// Linux has no call of the C library that holds off sleep: its inhibitor
// locks go through the desktop's message bus. A load is not kept awake.
#include "hostline/host_keep_awake.h"

namespace {

bool take_nothing(uint32_t*)
{
    return false;
}

void release_nothing(uint32_t) {}

} // namespace

HostKeepAwakeCalls host_keep_awake_calls = {take_nothing, release_nothing};
