/*
 * Runs the driver in a child process on the slave end of a pseudo-terminal, once for each speed
 * code. The child also holds the master end, where it reads back the speed and writes the bytes
 * that com_getc must return.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <unistd.h>

#include "hostline/host_tty_speed.h"
#include "platform/delay.h"
#include "serial/com_port.h"
#include "tests/support/child.h"
#include "tests/support/pty.h"

namespace {

// The driver over a real pseudo-terminal: each speed code reaches the
// device, and what the far end writes comes back through com_getc.
TEST(ComPortPty, SpeedCodesReachTheDeviceAndBytesComeBack)
{
    const uint32_t baud_by_code[7] = {0, 9600, 19200, 28800, 38400, 57600, 115200};
    for (int16_t code = 1; code <= 6; ++code) {
        SCOPED_TRACE(code);
        PtyPair pty;
        // The length is given because the text contains a zero byte, which would end a C string.
        const std::string text("\xF0\x42\x00\xFF\xF7", 5);
        int master = pty.master;
        std::string slave = pty.slave_path;
        // Each failing step has its own exit code, 2 to 5.
        ChildResult r = run_in_child([&] {
            setenv("DUMPUTIL_COM2", slave.c_str(), 1);
            if (com_open(2, code, '-') != 0)
                return 2;
            uint32_t baud = 0;
            if (host_tty_get_speed(master, &baud) != 0 || baud != baud_by_code[code])
                return 3;
            if (write(master, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
                return 4;
            std::string got;
            for (int i = 0; i < 200 && got.size() < text.size(); ++i) {
                delay_ms(5);
                // Only the -1 of an empty ring ends this loop; the byte 0xFF arrives as 255.
                for (int c; (c = com_getc()) >= 0;)
                    got.push_back(static_cast<char>(c));
            }
            com_close();
            return got == text ? 0 : 5;
        });
        EXPECT_EQ(r.exit_code, 0) << r.err;
    }
}

} // namespace
