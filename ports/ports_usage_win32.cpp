// dumputil-ports' help on Windows, where an open is the only way to tell
// whether a port is in use, and an open may move the port's modem lines.
#include "ports/ports_usage.h"

const char PORTS_USAGE[] =
    "Usage: dumputil-ports [--help | --version]\n"
    "\n"
    "Lists the COM ports of this computer, one line each: the port, whether\n"
    "you can use it now (ok, in use by another program, no such device) and,\n"
    "for a USB adapter, its usb: name and serial number, then its name in\n"
    "Device Manager. Then the port that each of dumputil's ports COM1 to COM4\n"
    "stands for today, and why. Each port is opened for a moment to see\n"
    "whether another program holds it, and closed again; its settings are\n"
    "read, never set, but many drivers raise the port's DTR line while it is\n"
    "open, and a device that resets on DTR resets. A Bluetooth port is not\n"
    "opened, as that would call the paired device.\n"
    "\n"
    "Give dumputil another port by name or by USB adapter:\n"
    "  set DUMPUTIL_COM1=COM7\n"
    "  set DUMPUTIL_COM1=usb:0403:6001           (vendor:product, as in the port's hardware IDs)\n"
    "  set DUMPUTIL_COM1=usb:0403:6001:A50285BI  (and the serial number)\n";
