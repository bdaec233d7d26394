// A USB adapter's low-latency mode, through the host's serial-flags seam:
// a device that has the mode gets it for the run and its old flags back at
// close and at the process's end; a device without it (the pseudo-terminal
// itself) is used as it is.
#include <gtest/gtest.h>

#include <cerrno>
#include <unistd.h>

#include "hostline/host_serial_flags_linux.h"
#include "pc/machine.h"
#include "tests/hostline/pty_as_com1.h"
#include "tests/support/line_helper.h"
#include "tests/support/pty.h"

namespace {

// A device whose serial flags start at 0x0040, with every write recorded.
struct FakeSerialFlags {
    bool supported;
    int flags;
    int writes[8];
    int write_count;
};
FakeSerialFlags fake;

int fake_get(int, int* flags)
{
    if (!fake.supported) {
        errno = ENOTTY;
        return -1;
    }
    *flags = fake.flags;
    return 0;
}

int fake_set(int, int flags)
{
    if (!fake.supported) {
        errno = ENOTTY;
        return -1;
    }
    fake.flags = flags;
    if (fake.write_count < 8)
        fake.writes[fake.write_count++] = flags;
    return 0;
}

class LowLatency : public ::testing::Test, protected PtyAsCom1 {
protected:
    void SetUp() override
    {
        saved_ = host_serial_flags;
        host_serial_flags = {fake_get, fake_set};
        fake = FakeSerialFlags{true, 0x0040, {}, 0};
    }
    void TearDown() override { host_serial_flags = saved_; }
    HostSerialFlagsAccess saved_;
};

TEST_F(LowLatency, IsOnForTheRunAndTheOldFlagsComeBackAtClose)
{
    ASSERT_TRUE(open_line(1, 1, 0x03));
    send_byte(1, 'x'); // the next port I/O takes the device into use
    ASSERT_EQ(fake.write_count, 1);
    EXPECT_EQ(fake.writes[0], 0x0040 | HOST_SERIAL_LOW_LATENCY);
    close_line(1);
    ASSERT_EQ(fake.write_count, 2);
    EXPECT_EQ(fake.writes[1], 0x0040);
}

TEST_F(LowLatency, AlreadyOnIsLeftAlone)
{
    fake.flags = 0x0040 | HOST_SERIAL_LOW_LATENCY;
    ASSERT_TRUE(open_line(1, 1, 0x03));
    send_byte(1, 'x');
    close_line(1);
    EXPECT_EQ(fake.write_count, 0);
}

TEST_F(LowLatency, ADeviceWithoutTheModeIsUsedSilently)
{
    fake.supported = false;
    ASSERT_TRUE(open_line(1, 1, 0x03));
    send_byte(1, 'x');
    EXPECT_EQ(read_for(pty.master, 1, 1000), "x");
    close_line(1);
    EXPECT_EQ(fake.write_count, 0);
}

// The program ends with the port still open (an exit, SIGTERM): the
// machine's end closes it and puts the flags back.
TEST_F(LowLatency, TheOldFlagsComeBackWhenTheProgramEndsWithThePortOpen)
{
    ASSERT_TRUE(open_line(1, 1, 0x03));
    send_byte(1, 'x');
    ASSERT_EQ(fake.write_count, 1);
    machine_shutdown();
    ASSERT_EQ(fake.write_count, 2);
    EXPECT_EQ(fake.writes[1], 0x0040);
}

} // namespace
