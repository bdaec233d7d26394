// The machine's test mode: the virtual line behind the UARTs and the hooks
// of the driver's tests, which wrap the machine's own port routing. Linked
// by the tests only.
#include "virtual/virtual_machine.h"

#include "hostline/line_backend.h"
#include "pc/interrupt_flag.h"
#include "pc/machine_test_hooks.h"
#include "virtual/virtual_line.h"

namespace {

struct PortHooks {
    PortAccess* log; // every port access is recorded here while there is room
    size_t log_capacity;
    size_t* log_count;
    int bios_override[COM_PORTS];       // the BIOS table's word of COMn; -1: probe the device
    int (*read_override)(uint16_t port); // port_in's answer (0..255), or -1 to let the machine answer
};

PortHooks hooks;

void log_access(uint16_t port, uint8_t value, bool is_write, bool interrupts_enabled)
{
    if (!hooks.log || *hooks.log_count >= hooks.log_capacity)
        return;
    hooks.log[(*hooks.log_count)++] = PortAccess{port, value, is_write, interrupts_enabled};
}

uint8_t hooked_read(uint16_t port)
{
    bool interrupts_enabled = cpu_interrupts_enabled();
    int value = hooks.read_override ? hooks.read_override(port) : -1;
    if (value < 0)
        value = machine_port_read(port);
    log_access(port, static_cast<uint8_t>(value), false, interrupts_enabled);
    return static_cast<uint8_t>(value);
}

void hooked_write(uint16_t port, uint8_t value)
{
    log_access(port, value, true, cpu_interrupts_enabled());
    machine_port_write(port, value);
}

uint16_t hooked_bios_com_address(int index)
{
    if (hooks.bios_override[index] >= 0)
        return static_cast<uint16_t>(hooks.bios_override[index]);
    return machine_bios_com_address(index);
}

const PortRouting hooked_routing = {hooked_read, hooked_write, hooked_bios_com_address};

} // namespace

void vm_start(int64_t epoch_at_start_ms)
{
    hooks = PortHooks{};
    for (int& address : hooks.bios_override)
        address = -1;
    machine_restart(&virtual_line_backend, epoch_at_start_ms, &hooked_routing);
}

void vm_log_port_accesses(PortAccess* log, size_t capacity, size_t* count)
{
    hooks.log = log;
    hooks.log_capacity = log ? capacity : 0;
    hooks.log_count = count;
    if (count)
        *count = 0;
}

void vm_set_bios_com_address(int com, int address)
{
    if (com >= 1 && com <= COM_PORTS)
        hooks.bios_override[com - 1] = address;
}

void vm_set_port_read_override(int (*fn)(uint16_t port))
{
    hooks.read_override = fn;
}
