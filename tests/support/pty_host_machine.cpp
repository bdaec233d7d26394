// The pseudo-terminal tests run the machine on the host's serial devices,
// as the program does (main/dumputil_main.cpp): every pty_ test program
// has this file, which gives the machine those devices before main.
#include "hostline/line_backend.h"
#include "pc/machine.h"

namespace {

[[maybe_unused]] const bool host_devices_given = (machine_set_backend(host_backend()), true);

} // namespace
