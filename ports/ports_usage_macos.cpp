// dumputil-ports' help on macOS, where no device is opened and no port
// stands for COM1 to COM4 unless DUMPUTIL_COMn names it.
#include "ports/ports_usage.h"

const char PORTS_USAGE[] =
    "Usage: dumputil-ports [--help | --version]\n"
    "\n"
    "Lists the serial devices of this Mac, one line each: the call-out\n"
    "device (/dev/cu.*), whether you can use it now (ok, permission denied,\n"
    "in use by another program, Bluetooth) and, for a USB adapter, its usb:\n"
    "name, serial number and product. Then the device that each of\n"
    "dumputil's ports COM1 to COM4 stands for today: none until\n"
    "DUMPUTIL_COM1 to DUMPUTIL_COM4 name one. No device is opened.\n"
    "\n"
    "Give dumputil its port by device or by USB adapter:\n"
    "  DUMPUTIL_COM1=/dev/cu.usbserial-A50285BI dumputil os\n"
    "  DUMPUTIL_COM1=usb:0403:6001 dumputil os           (vendor:product, as listed here)\n"
    "  DUMPUTIL_COM1=usb:0403:6001:A50285BI dumputil os  (and the serial number)\n";
