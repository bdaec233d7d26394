// Any speed through a device that behaves as macOS documents its serial
// devices: tcsetattr takes the standard speeds alone and undoes the
// driver's IOSSIOSPEED, whose speed tcgetattr then reads back.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "hostline/host_tty_speed_any_posix.h"

namespace {

struct FakeDevice {
    struct termios settings; // as tcgetattr reads them
    uint32_t wire_speed;     // what the device runs at
    bool has_speed_ioctl;    // false: a pseudo-terminal, whose termios takes any speed
    uint32_t fastest;        // the driver's limit for the ioctl
    bool gone;               // every call fails with EIO
    int speed_ioctls;
};
FakeDevice device;

bool takes_through_tcsetattr(uint32_t baud)
{
    for (uint32_t standard : {1200u, 9600u, 19200u, 38400u, 57600u, 115200u})
        if (baud == standard)
            return true;
    return !device.has_speed_ioctl;
}

int fake_get(int, struct termios* tio)
{
    if (device.gone) {
        errno = EIO;
        return -1;
    }
    *tio = device.settings;
    return 0;
}

int fake_set(int, const struct termios* tio)
{
    if (device.gone) {
        errno = EIO;
        return -1;
    }
    if (tio->c_ispeed != tio->c_ospeed || !takes_through_tcsetattr(static_cast<uint32_t>(tio->c_ospeed))) {
        errno = EINVAL;
        return -1;
    }
    device.settings = *tio;
    device.wire_speed = static_cast<uint32_t>(tio->c_ospeed);
    return 0;
}

int fake_set_any_speed(int, uint32_t baud)
{
    if (device.gone || !device.has_speed_ioctl) {
        errno = device.gone ? EIO : ENOTTY;
        return -1;
    }
    if (baud > device.fastest) {
        errno = EINVAL;
        return -1;
    }
    ++device.speed_ioctls;
    device.settings.c_ispeed = baud;
    device.settings.c_ospeed = baud;
    device.wire_speed = baud;
    return 0;
}

const HostTtySpeedCalls FAKE = {fake_get, fake_set, fake_set_any_speed};

class AnySpeed : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = FakeDevice{};
        device.settings.c_cflag = CS8 | CREAD;
        device.settings.c_ispeed = 9600;
        device.settings.c_ospeed = 9600;
        device.wire_speed = 9600;
        device.has_speed_ioctl = true;
        device.fastest = 921600;
    }
};

struct SpeedCase {
    uint32_t baud;
    bool pseudo_terminal;
    int speed_ioctls; // the driver's ioctl, for a speed tcsetattr refuses
};

TEST_F(AnySpeed, IsSetAndReadBack)
{
    const SpeedCase cases[] = {
        {28800, false, 1}, {31250, false, 1}, {115200, false, 0}, {28800, true, 0}, {31250, true, 0},
    };
    for (const SpeedCase& c : cases) {
        SetUp();
        device.has_speed_ioctl = !c.pseudo_terminal;
        ASSERT_EQ(tty_set_any_speed(FAKE, 3, c.baud), 0) << c.baud << strerror(errno);
        EXPECT_EQ(device.wire_speed, c.baud);
        EXPECT_EQ(device.speed_ioctls, c.speed_ioctls) << c.baud;
        uint32_t read_back = 0;
        ASSERT_EQ(tty_get_any_speed(FAKE, 3, &read_back), 0);
        EXPECT_EQ(read_back, c.baud);
        EXPECT_EQ(device.settings.c_cflag, static_cast<tcflag_t>(CS8 | CREAD)) << "the rest as it was";
    }
}

// The host line changes the frame through a termios it read back: the odd
// speed in it must survive the write.
TEST_F(AnySpeed, SettingsChangedAfterAnOddSpeedKeepIt)
{
    ASSERT_EQ(tty_set_any_speed(FAKE, 3, 28800), 0);
    struct termios tio;
    ASSERT_EQ(fake_get(3, &tio), 0);
    tio.c_cflag |= PARENB | PARODD;
    ASSERT_EQ(tty_set_attributes_any_speed(FAKE, 3, &tio), 0);
    EXPECT_EQ(device.wire_speed, 28800u);
    EXPECT_EQ(device.settings.c_cflag, static_cast<tcflag_t>(CS8 | CREAD | PARENB | PARODD));
}

// The device's settings as the host line found them come back at close,
// its odd speed included, after a run at a standard one.
TEST_F(AnySpeed, AnOddOriginalSpeedIsRestored)
{
    ASSERT_EQ(tty_set_any_speed(FAKE, 3, 31250), 0);
    device.settings.c_lflag = ECHO | ICANON;
    struct termios original;
    ASSERT_EQ(fake_get(3, &original), 0);

    struct termios run = original;
    run.c_lflag = 0;
    run.c_ispeed = 115200;
    run.c_ospeed = 115200;
    ASSERT_EQ(tty_set_attributes_any_speed(FAKE, 3, &run), 0);
    ASSERT_EQ(device.wire_speed, 115200u);

    ASSERT_EQ(tty_set_attributes_any_speed(FAKE, 3, &original), 0);
    EXPECT_EQ(device.wire_speed, 31250u);
    EXPECT_EQ(memcmp(&device.settings, &original, sizeof original), 0);
}

TEST_F(AnySpeed, ADeviceThatRefusesIsReported)
{
    struct ErrorCase {
        const char* what;
        bool gone;
        uint32_t baud;
        int error;
    };
    const ErrorCase cases[] = {
        {"a speed beyond the driver's", false, 1'000'000, EINVAL},
        {"a device gone, odd speed", true, 28800, EIO},
        {"a device gone, standard speed", true, 115200, EIO},
    };
    for (const ErrorCase& c : cases) {
        SetUp();
        device.gone = c.gone;
        errno = 0;
        EXPECT_EQ(tty_set_any_speed(FAKE, 3, c.baud), -1) << c.what;
        EXPECT_EQ(errno, c.error) << c.what;
    }
}

} // namespace
