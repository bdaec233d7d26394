// A serial device's dial-in and call-out names told to be one line.
#include <gtest/gtest.h>

#include "hostline/tty_twin_name.h"

namespace {

struct TwinCase {
    const char* a;
    const char* b;
    bool twins;
};

const TwinCase CASES[] = {
    {"/dev/tty.usbserial-A50285BI", "/dev/cu.usbserial-A50285BI", true}, // macOS
    {"/dev/cu.usbserial-A50285BI", "/dev/tty.usbserial-A50285BI", true},
    {"/dev/ttyS0", "/dev/cua0", true},   // older Linux
    {"/dev/ttyu1", "/dev/cuau1", true},  // FreeBSD
    {"/dev/tty.usbserial-A50285BI", "/dev/cu.usbserial-B1", false},
    {"/dev/ttyS0", "/dev/cua1", false},
    {"/dev/ttyS0", "/dev/ttyS0", false}, // the same name: the device number tells
    {"/dev/ttyUSB0", "/dev/cuaUSB0", false},
    {"/dev/tty.", "/dev/cu.", false},
    {"/dev/tty.X", "/mnt/cu.X", false},  // two folders' devices
    {"tty.X", "/dev/cu.X", false},
    {"/dev/pts/3", "/dev/pts/4", false},
};

TEST(TtyTwinName, DialInAndCallOutNamesOfOneLine)
{
    for (const TwinCase& c : CASES)
        EXPECT_EQ(tty_names_are_twins(c.a, c.b), c.twins) << c.a << " and " << c.b;
}

} // namespace
