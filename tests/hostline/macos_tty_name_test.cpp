// macOS's pseudo-terminal slaves told from its serial devices by name.
#include <gtest/gtest.h>

#include "hostline/macos_tty_name.h"

namespace {

struct NameCase {
    const char* path;
    bool pseudo_terminal;
};

const NameCase NAMES[] = {
    {"/dev/ttys000", true},
    {"/dev/ttys12", true},
    {"/dev/tty.usbserial-A50285BI", false}, // a serial device's dial-in name
    {"/dev/cu.usbserial-A50285BI", false},
    {"/dev/ttyS0", false},
    {"/dev/ttys", false},
    {"/dev/ttys00a", false},
    {"/dev/ptys0", false}, // an old-style master
    {"/dev/console", false},
};

TEST(MacosTtyName, PseudoTerminalSlavesAreTtysAndANumber)
{
    for (const NameCase& c : NAMES)
        EXPECT_EQ(is_macos_pty_slave_name(c.path), c.pseudo_terminal) << c.path;
}

} // namespace
