#include "hostline/host_keep_awake.h"

void host_keep_awake(HostKeepAwake* awake)
{
    if (!awake->held)
        awake->held = host_keep_awake_calls.take(&awake->id);
}

void host_let_sleep(HostKeepAwake* awake)
{
    if (!awake->held)
        return;
    awake->held = false;
    host_keep_awake_calls.release(awake->id);
}
