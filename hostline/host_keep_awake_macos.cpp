// macOS: a power assertion that stops idle sleep. The system drops the
// assertions of a process that has ended, so a process that ends without
// closing its port (_exit, a signal it cannot catch) leaves none behind.
#include "hostline/host_keep_awake.h"
#include "ports/apple_frameworks_macos.h"

namespace {

bool take_assertion(uint32_t* id)
{
    CFStringRef type = CFStringCreateWithCString(kCFAllocatorDefault, "PreventUserIdleSystemSleep",
                                                 kCFStringEncodingUTF8);
    CFStringRef name = CFStringCreateWithCString(
        kCFAllocatorDefault, "dumputil is loading a system file into the instrument", kCFStringEncodingUTF8);
    IOPMAssertionID assertion = 0;
    bool taken = type != nullptr && name != nullptr &&
                 IOPMAssertionCreateWithName(type, kIOPMAssertionLevelOn, name, &assertion) == KERN_SUCCESS;
    if (type != nullptr)
        CFRelease(type);
    if (name != nullptr)
        CFRelease(name);
    *id = assertion;
    return taken;
}

void release_assertion(uint32_t id)
{
    IOPMAssertionRelease(id);
}

} // namespace

HostKeepAwakeCalls host_keep_awake_calls = {take_assertion, release_assertion};
