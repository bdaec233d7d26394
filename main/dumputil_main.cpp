#include "hostline/line_backend.h"
#include "main/entry.h"
#include "pc/machine.h"
#include "platform/program_arguments.h"

int main(int argc, char** argv)
{
    program_arguments(&argc, &argv);
    // The machine's UARTs stand for this host's serial devices.
    machine_set_backend(host_backend());
    return dumputil_main(argc, argv);
}
