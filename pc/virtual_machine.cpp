// The machine's test mode: the virtual line behind the UARTs and the hooks
// of the driver's tests. Linked by the tests only.
#include "pc/virtual_machine.h"

#include "pc/line_backend.h"
#include "pc/virtual_line.h"
#include "pc/machine_test_hooks.h"

void vm_start(int64_t epoch_at_start_ms)
{
    machine_restart(&virtual_line_backend, epoch_at_start_ms);
}

void vm_log_port_accesses(PortAccess* log, size_t capacity, size_t* count)
{
    MachineTestHooks& hooks = machine_test_hooks();
    hooks.log = log;
    hooks.log_capacity = log ? capacity : 0;
    hooks.log_count = count;
    if (count)
        *count = 0;
}

void vm_set_bios_com_address(int com, int address)
{
    if (com >= 1 && com <= COM_PORTS)
        machine_test_hooks().bios_override[com - 1] = address;
}

void vm_set_port_read_override(int (*fn)(uint16_t port))
{
    machine_test_hooks().read_override = fn;
}
