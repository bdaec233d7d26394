// dumputil-ports' help on Linux, where no device is opened.
#include "ports/ports_usage.h"

const char PORTS_USAGE[] =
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

