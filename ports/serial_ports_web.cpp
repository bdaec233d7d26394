// In the browser the page chooses the port (its Connect button, the
// browser's own chooser): no variable names a device, and whichever COMn
// the command line names stands for the page's port. What the wire trace
// asks of a COMn's device is answered here; the rest of ports/ lists a
// host's devices and has no part in the browser's build.
#include "ports/serial_ports.h"

#include <cstdio>

#include "hostline/page_imports_web.h"

void com_choice_of(int, ComChoice* choice)
{
    *choice = ComChoice{};
    page_port_name(choice->name, sizeof choice->name);
}

const char* com_choice_refusal(int, const ComChoice& choice)
{
    return choice.name[0] == '\0' ? "no port is chosen: press Connect and choose the instrument's port" : nullptr;
}

// The page's port is no file: no name of it is a usb: name to resolve
// among the host's devices.
bool usb_name_given(const char*)
{
    return false;
}

bool usb_name_resolve(const char*, const char* text, char* device, size_t device_size, char*, size_t)
{
    snprintf(device, device_size, "%s", text);
    return true;
}
