// dumputil-ports' listing of a fixture tree: every state a device can be in,
// and what COM1 to COM4 stand for.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ports/port_listing.h"
#include "tests/support/child.h"
#include "tests/support/port_tree_linux.h"

namespace {

const std::string FTDI_BY_ID = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

TEST(PortListing, EachDeviceOnItsLineThenThePorts)
{
    PortTree tree;
    tree.add_uart("ttyS0", 4, true);
    tree.set_mode("/dev/ttyS0", 0600);
    tree.add_uart("ttyS1", 0);
    tree.add_usb("ttyUSB0", "1-2", 0, 0x0403, 0x6001, "A50285BI", "FT232R USB UART");
    tree.set_mode("/dev/ttyUSB0", 0666);
    tree.add_usb("ttyUSB1", "1-3", 0, 0x0403, 0x6001, "B0001", "FT232R USB UART");
    tree.add_usb("ttyACM0", "1-5", 0, 0x2341, 0x0043, "", "Arduino Uno");
    tree.set_mode("/dev/ttyACM0", 0666);
    tree.add_terminal("tty1");
    tree.add_by_id(FTDI_BY_ID.substr(FTDI_BY_ID.rfind('/') + 1), "ttyUSB0");
    tree.add_by_id("usb-Arduino_Uno-if00", "ttyACM0");
    tree.add_process(4242, "minicom", "/dev/ttyUSB0");

    ChildResult r = run_in_child([&] {
        setenv("DUMPUTIL_COM1", FTDI_BY_ID.c_str(), 1);
        setenv("DUMPUTIL_COM2", "usb:2341:0043", 1);
        unsetenv("DUMPUTIL_COM3");
        setenv("DUMPUTIL_COM4", "usb:0403:6001", 1);
        print_port_listing(stdout, tree.root.c_str(), tree.stranger());
        return 0;
    });
    EXPECT_EQ(r.out,
              "Serial devices on this machine:\n"
              "  /dev/ttyACM0  ok; usb:2341:0043, \"Arduino Uno\"; /dev/serial/by-id/usb-Arduino_Uno-if00\n"
              "  /dev/ttyS0    permission denied (only " + tree.owner_name() + " may use it); "
              "the kernel's console writes to it\n"
              "  /dev/ttyS1    no hardware behind it\n"
              "  /dev/ttyUSB0  in use by another program: 4242 minicom; usb:0403:6001, serial A50285BI, "
              "\"FT232R USB UART\"; " + FTDI_BY_ID + "\n"
              "  /dev/ttyUSB1  permission denied (join the group " + tree.group_name() + "); usb:0403:6001, "
              "serial B0001, \"FT232R USB UART\"\n"
              "(Only root sees which programs of other users hold a device: sudo dumputil-ports.)\n"
              "\n"
              "The ports of dumputil today (DUMPUTIL_COM1 to DUMPUTIL_COM4 choose others):\n"
              "  COM1  " + FTDI_BY_ID + ", set by DUMPUTIL_COM1: in use by another program: 4242 minicom\n"
              "  COM2  usb:2341:0043 at /dev/ttyACM0, set by DUMPUTIL_COM2: ok\n"
              "  COM3  /dev/ttyS2, the default: no such device\n"
              "  COM4  usb:0403:6001, set by DUMPUTIL_COM4: 2 adapters match; add the serial number: "
              "usb:0403:6001:SERIAL\n");
}

TEST(PortListing, RootIsToldNothingAboutOtherUsersAndAnEmptyMachineSaysSo)
{
    PortTree tree;
    ChildResult r = run_in_child([&] {
        for (const char* variable : {"DUMPUTIL_COM1", "DUMPUTIL_COM2", "DUMPUTIL_COM3", "DUMPUTIL_COM4"})
            unsetenv(variable);
        print_port_listing(stdout, tree.root.c_str(), PortTree::root_user());
        return 0;
    });
    EXPECT_EQ(r.out, "No serial devices on this machine.\n"
                     "\n"
                     "The ports of dumputil today (DUMPUTIL_COM1 to DUMPUTIL_COM4 choose others):\n"
                     "  COM1  /dev/ttyS0, the default: no such device\n"
                     "  COM2  /dev/ttyS1, the default: no such device\n"
                     "  COM3  /dev/ttyS2, the default: no such device\n"
                     "  COM4  /dev/ttyS3, the default: no such device\n");
}

} // namespace
