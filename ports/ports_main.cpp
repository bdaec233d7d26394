// dumputil-ports: which serial device to give dumputil. Lists them without
// opening any.
#include <cstdio>
#include <cstring>

#include "ports/port_listing.h"
#include "ports/serial_ports.h"
#include "version.h"

namespace {

const char USAGE[] =
    "Usage: dumputil-ports [--help | --version]\n"
    "\n"
    "Lists the serial devices of this machine, one line each: the device,\n"
    "whether you can use it now (ok, permission denied, in use by another\n"
    "program, no hardware behind it) and, for a USB adapter, its usb: name,\n"
    "serial number, product and stable name under /dev/serial/by-id. Then\n"
    "the device that each of dumputil's ports COM1 to COM4 stands for today,\n"
    "and why. No device is opened.\n"
    "\n"
    "Give dumputil another port by device or by USB adapter:\n"
    "  DUMPUTIL_COM1=/dev/ttyUSB0 dumputil os\n"
    "  DUMPUTIL_COM1=usb:0403:6001 dumputil os           (vendor:product, as lsusb prints them)\n"
    "  DUMPUTIL_COM1=usb:0403:6001:A50285BI dumputil os  (and the serial number)\n";

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && strcmp(argv[1], "--help") == 0) {
        fputs(USAGE, stdout);
        return 0;
    }
    if (argc == 2 && strcmp(argv[1], "--version") == 0) {
        printf("dumputil-ports %s\n", DUMPUTIL_VERSION);
        return 0;
    }
    if (argc > 1) {
        fprintf(stderr, "dumputil-ports: %s: %s\n%s", argc > 2 ? "one argument at most" : "unknown argument",
                argv[argc > 2 ? 2 : 1], USAGE);
        return 2;
    }
    print_port_listing(stdout, "/", serial_user_of_this_process());
    return 0;
}
