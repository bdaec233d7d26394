// The machine over real pseudo-terminals: the slave is the COM port's host
// device (DUMPUTIL_COM1), the test plays the far end on the master.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "hostline/host_tty_speed.h"
#include "hostline/host_wait_posix.h"
#include "pc/machine.h"
#include "ports/serial_ports.h"
#include "protocol/version_query.h"
#include "tests/hostline/pty_as_com1.h"
#include "tests/support/child.h"
#include "tests/support/line_helper.h"
#include "tests/support/pty.h"

namespace {

int64_t monotonic_us()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000LL + now.tv_nsec / 1000;
}

// This process's command, as fuser names it.
std::string own_command()
{
    char command[32] = "";
    FILE* file = fopen("/proc/self/comm", "r");
    if (file != nullptr) {
        if (fgets(command, sizeof command, file) == nullptr)
            command[0] = '\0';
        fclose(file);
    }
    command[strcspn(command, "\n")] = '\0';
    return command;
}

struct termios slave_settings(const std::string& path)
{
    struct termios tio;
    memset(&tio, 0, sizeof tio);
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    EXPECT_GE(fd, 0) << strerror(errno);
    if (fd >= 0) {
        EXPECT_EQ(tcgetattr(fd, &tio), 0);
        close(fd);
    }
    return tio;
}

class HostTty : public ::testing::Test, protected PtyAsCom1 {};

TEST_F(HostTty, SlaveSpeedFollowsTheDivisor)
{
    struct Row {
        uint16_t divisor;
        uint32_t baud;
    } rows[] = {{12, 9600}, {6, 19200}, {4, 28800}, {3, 38400}, {2, 57600}, {1, 115200}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.divisor);
        ASSERT_TRUE(open_line(1, row.divisor, 0x03));
        uint32_t baud = 0;
        ASSERT_EQ(host_tty_get_speed(pty.master, &baud), 0);
        EXPECT_EQ(baud, row.baud);
        close_line(1);
    }
}

// The program runs ahead of the wire, but no byte reaches the far end
// before its slot on the line, and they arrive spread over the line's time,
// not all at once.
TEST_F(HostTty, NoByteReachesTheFarEndBeforeItsSlot)
{
    ASSERT_TRUE(open_line(1, 1, 0x03));
    constexpr size_t COUNT = 1200; // a packet's length
    const double frame_us = 10 * 1e6 / 115200;
    std::vector<int64_t> arrived_at;
    std::string arrived;
    int64_t start = monotonic_us();
    std::thread far_end([&] {
        while (arrived.size() < COUNT && monotonic_us() - start < 3'000'000) {
            HostWaitFd p = {pty.master, HOST_WAIT_READABLE, 0};
            if (host_wait_for_events(&p, 1, 100'000'000) <= 0)
                continue;
            char buffer[512];
            ssize_t n = read(pty.master, buffer, sizeof buffer);
            int64_t now = monotonic_us();
            for (ssize_t i = 0; i < n; ++i) {
                arrived.push_back(buffer[i]);
                arrived_at.push_back(now);
            }
        }
    });
    std::string text;
    for (size_t i = 0; i < COUNT; ++i)
        text.push_back(static_cast<char>('A' + i % 26));
    for (char c : text)
        send_byte(1, static_cast<uint8_t>(c));
    machine_delay_us(0);
    far_end.join();
    ASSERT_EQ(arrived, text);
    for (size_t i = 0; i < COUNT; ++i)
        ASSERT_GE(static_cast<double>(arrived_at[i] - start), i * frame_us) << "byte " << i << " came early";
    double span = static_cast<double>(arrived_at[COUNT - 1] - arrived_at[0]);
    EXPECT_GE(span, 0.85 * (COUNT - 1) * frame_us) << "the bytes came in a burst";
    close_line(1);
}

// Bytes the program sent ahead go out by their time also while it makes no
// call into the machine (a console write that blocks, say): a message that
// fits in the machine's lead, and one so long that the program waits for
// the line while sending it, writing the first bytes in its own wait, and
// leaves the rest queued. None comes before its time.
TEST_F(HostTty, QueuedBytesGoOutWhileTheProgramIsElsewhere)
{
    const double frame_us = 10 * 1e6 / 9600;
    for (size_t count : {size_t{100}, size_t{300}}) { // 104 ms and 312 ms on the wire
        SCOPED_TRACE(count);
        ASSERT_TRUE(open_line(1, 12, 0x03));
        const std::string text(count, 'q');
        std::string arrived;
        std::vector<int64_t> arrived_at;
        int64_t start = monotonic_us();
        std::thread far_end([&] {
            while (monotonic_us() - start < 800'000) {
                HostWaitFd p = {pty.master, HOST_WAIT_READABLE, 0};
                if (host_wait_for_events(&p, 1, 1'000'000) <= 0)
                    continue;
                char buffer[256];
                ssize_t n = read(pty.master, buffer, sizeof buffer);
                for (ssize_t i = 0; i < n; ++i) {
                    arrived.push_back(buffer[i]);
                    arrived_at.push_back(monotonic_us());
                }
            }
        });
        for (char c : text)
            send_byte(1, static_cast<uint8_t>(c));
        int64_t sent_us = monotonic_us() - start;
        far_end.join(); // away from the machine meanwhile
        ASSERT_EQ(arrived, text);
        if (count > 200) {
            EXPECT_LT(arrived_at[0] - start, sent_us) << "the program's wait wrote the first bytes";
        }
        for (size_t i = 0; i < text.size(); ++i)
            ASSERT_GE(static_cast<double>(arrived_at[i] - start), i * frame_us) << "byte " << i << " came early";
        // The line's time, plus at most 128 characters' lateness, plus slack.
        EXPECT_LT(static_cast<double>(arrived_at.back() - start), count * frame_us + 134'000 + 100'000);
        close_line(1);
    }
}

TEST_F(HostTty, BytesFromTheFarEndComeThroughTheReceiverBuffer)
{
    ASSERT_TRUE(open_line(1, 1, 0x03));
    const std::string text = "\xF0 hello \x00\xFF\xF7";
    ASSERT_EQ(write(pty.master, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    int64_t deadline = machine_now_us() + 2'000'000;
    while (received.count < text.size() && machine_now_us() < deadline)
        machine_idle_until(machine_now_us() + 10'000);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(received.bytes), received.count), text);
    close_line(1);
}

TEST_F(HostTty, CloseRestoresTheOriginalSettings)
{
    // Settings of its own, so that a restore cannot pass by chance.
    int fd = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    struct termios tio;
    ASSERT_EQ(tcgetattr(fd, &tio), 0);
    tio.c_lflag |= ECHO | ICANON;
    tio.c_cflag |= PARENB | CRTSCTS;
    tio.c_iflag |= IXON | ICRNL;
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
    // A speed that has no B constant, which a termios cannot carry back.
    ASSERT_EQ(host_tty_set_speed(fd, 31250), 0);
    close(fd);
    struct termios before = slave_settings(pty.slave_path);

    ASSERT_TRUE(open_line(1, 4, 0x03));
    send_byte(1, 'x');
    close_line(1);
    struct termios after = slave_settings(pty.slave_path);
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
    uint32_t baud = 0;
    ASSERT_EQ(host_tty_get_speed(pty.master, &baud), 0);
    EXPECT_EQ(baud, 31250u);
    EXPECT_EQ(read_for(pty.master, 1, 1000), "x");
}

// A peer that wakes late still takes the last bytes at the speed they were
// sent at: the close keeps the settings a while after the last write.
TEST_F(HostTty, SlowPeerReadsTheLastBytesBeforeTheSpeedIsRestored)
{
    uint32_t speed_seen = 0;
    std::string bytes_seen;
    std::thread peer([&] {
        HostWaitFd p = {pty.master, HOST_WAIT_READABLE, 0};
        if (host_wait_for_events(&p, 1, 5'000'000'000) != 1)
            return;
        usleep(30'000); // scheduled late, after the host's last write
        host_tty_get_speed(pty.master, &speed_seen);
        bytes_seen = read_for(pty.master, 6, 1000);
    });
    ASSERT_TRUE(open_line(1, 1, 0x03));
    for (uint8_t byte : {0xF0, 0x42, 0x23, 0x4C, 0x05, 0xF7})
        send_byte(1, byte);
    close_line(1);
    peer.join();
    EXPECT_EQ(speed_seen, 115200u);
    EXPECT_EQ(bytes_seen, "\xF0\x42\x23\x4C\x05\xF7");
}

TEST_F(HostTty, SecondOpenerIsRefusedWhileHeld)
{
    ASSERT_TRUE(open_line(1, 3, 0x03));
    int fd = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (geteuid() != 0) {
        EXPECT_LT(fd, 0) << "exclusive use";
        EXPECT_EQ(errno, EBUSY);
    }
    if (fd >= 0) {
        EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);
        close(fd);
    }
    // The machine's own second port on the same device is refused too.
    std::string slave = pty.slave_path;
    ChildResult r = run_in_child([slave] {
        setenv("DUMPUTIL_COM2", slave.c_str(), 1);
        return bios_peek_word(0x40, 2) == 0 ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0);
    // The holder is this process, as /proc shows it to the child.
    std::string holder = "in use by another program: " + std::to_string(getpid()) + " " + own_command();
    std::string reason = geteuid() == 0 ? holder : "Device or resource busy (" + holder + ")";
    EXPECT_EQ(r.err, "dumputil: COM2: " + slave + ": " + reason + "\n");

    close_line(1);
    fd = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
    // And the machine reopens it, as a handshake's reopen does.
    ASSERT_TRUE(open_line(1, 3, 0x03));
    close_line(1);
}

TEST_F(HostTty, ProbeNotTakenIntoUseLeavesTheDeviceAsItWas)
{
    struct termios before = slave_settings(pty.slave_path);
    ASSERT_EQ(bios_peek_word(0x40, 0), 0x3F8);
    port_in(0x21); // a refused open: the next call is not the commit
    struct termios after = slave_settings(pty.slave_path);
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0);
    int fd = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0) << strerror(errno);
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    close(fd);
}

TEST(HostTtyProbe, DeviceThatCannotBeUsedGivesWordZeroAndTheReason)
{
    char folder[] = "/tmp/pc-probe.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string plain = std::string(folder) + "/plain";
    int fd = open(plain.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    // Devices that this user may not use: one only its owner might, one
    // whose group may (the owner's own bits bind the owner). Terminals, so
    // that only their modes stand in the way.
    PtyPair locked_pty;
    PtyPair for_group_pty;
    const std::string& locked = locked_pty.slave_path;
    const std::string& for_group = for_group_pty.slave_path;
    ASSERT_EQ(chmod(locked.c_str(), 0000), 0);
    ASSERT_EQ(chmod(for_group.c_str(), 0060), 0);
    struct stat created;
    ASSERT_EQ(stat(for_group.c_str(), &created), 0);
    const struct passwd* owner = getpwuid(created.st_uid);
    const struct group* group = getgrgid(created.st_gid);
    std::string owner_name = owner ? owner->pw_name : std::to_string(created.st_uid);
    std::string group_name = group ? group->gr_name : std::to_string(created.st_gid);
    std::string fifo = std::string(folder) + "/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Row {
        std::string device;
        std::string reason;
        bool unprivileged_only; // root opens anything
    } rows[] = {{std::string(folder) + "/missing", "No such file or directory", false},
                // What no instrument can be behind, judged as dumputil-ports
                // judges it: a file, a folder, a FIFO, a device of another
                // kind, the maker of new pseudo-terminals.
                {plain, "not a serial device", false},
                {folder, "not a serial device", false},
                {fifo, "not a serial device", false},
                {"/dev/null", "not a serial device", false},
                {"/dev/ptmx", "not a serial device", false},
                {locked, "Permission denied (only " + owner_name + " may use it)", true},
                {for_group, "Permission denied (join the group " + group_name + ")", true},
                // No USB adapter has the reserved vendor 0xFFFF.
                {"usb:ffff:fffe", "no such USB serial adapter is plugged in", false},
                {"usb:0403", "not a USB name: write usb:VID:PID or usb:VID:PID:SERIAL, the numbers in hexadecimal "
                             "as lsusb prints them", false}};
    for (const Row& row : rows) {
        if (row.unprivileged_only && geteuid() == 0)
            continue;
        SCOPED_TRACE(row.device);
        ChildResult r = run_in_child([row] {
            setenv("DUMPUTIL_COM3", row.device.c_str(), 1);
            return bios_peek_word(0x40, 4);
        });
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "dumputil: COM3: " + row.device + ": " + row.reason + "\n");
    }
    // Cut to fit, the name would be missing's; set but empty, it would be
    // the default (/dev/ttyS2, on many machines the kernel's console).
    // Nothing is opened.
    struct Unusable {
        std::string value;
        std::string err;
    } unusable[] = {
        {std::string(folder) + "/missing" + std::string(COM_VARIABLE_MAX, '/'),
         "dumputil: COM3: DUMPUTIL_COM3 too long: a device's name is at most 250 characters here\n"},
        {"", "dumputil: COM3: \"\": DUMPUTIL_COM3 is set but empty\n"},
    };
    for (const Unusable& row : unusable) {
        SCOPED_TRACE(row.err);
        ChildResult r = run_in_child([row] {
            setenv("DUMPUTIL_COM3", row.value.c_str(), 1);
            return bios_peek_word(0x40, 4);
        });
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, row.err);
    }
    unlink(fifo.c_str());
    unlink(plain.c_str());
    rmdir(folder);
}

// The terminal the program runs in is no instrument's port: SysEx would
// go to the user's screen and keys be read as replies. By its device, under
// any name: /dev/tty, or the terminal's own name as standard input, output
// or error.
TEST(HostTtyProbe, TheProgramsOwnTerminalIsRefused)
{
    PtyPair pty;
    struct Row {
        std::string device;
        int as_fd; // the pseudo-terminal's slave is this descriptor, or -1
    } rows[] = {{"/dev/tty", -1}, {pty.slave_path, 0}, {pty.slave_path, 1}, {pty.slave_path, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.device + " as " + std::to_string(row.as_fd));
        ChildResult r = run_in_child([&row, &pty]() -> int {
            if (row.as_fd >= 0) {
                int slave = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY);
                if (slave < 0 || dup2(slave, row.as_fd) < 0)
                    return 99;
                close(slave);
            }
            setenv("DUMPUTIL_COM3", row.device.c_str(), 1);
            return bios_peek_word(0x40, 4);
        });
        EXPECT_EQ(r.exit_code, 0);
        std::string err = "dumputil: COM3: " + row.device + ": the terminal this program runs in, not an "
                          "instrument's port\n";
        // Standard error on the pseudo-terminal writes its line there.
        if (row.as_fd == 2)
            EXPECT_EQ(read_for(pty.master, err.size() + 1, 500), err);
        else
            EXPECT_EQ(r.err, err);
    }
    // Nothing else reached the terminal: no byte of a request.
    EXPECT_EQ(read_for(pty.master, 1, 100), "");
}

int64_t late_clock_ns()
{
    static int64_t now_ns;
    return now_ns += 150'000'000;
}

// A look for holders that could not see every program is said once, and
// the no-reply line then says that another program may be reading the
// line, not only that another port may be the instrument's.
TEST_F(HostTty, NoReplyAfterALookCutShortSaysAnotherProgramMayBeReading)
{
    ChildResult r = run_in_child([this] {
        serial_holders_clock_ns = late_clock_ns;
        for (int probe = 0; probe < 2; ++probe)
            if (bios_peek_word(0x40, 0) == 0)
                return 1;
        report_no_reply(1);
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "dumputil: COM1: " + pty.slave_path + ": not every program could be looked at (the look for "
                     "holders stops after 200 ms)\n"
                     "dumputil: no reply on COM1 (" + pty.slave_path + ", set by DUMPUTIL_COM1). Another program "
                     "may be reading the line (not every program could be looked at); or set DUMPUTIL_COM1 to "
                     "the instrument's port; dumputil-ports lists them.\n");
}

// The line for an instrument that never answered names the device and
// what chose it.
TEST(HostTtyProbe, NoReplyNamesTheDeviceAndWhereItsNameCameFrom)
{
    struct Row {
        const char* variable; // DUMPUTIL_COM2, nullptr: unset
        std::string device_text;
    } rows[] = {{nullptr, "/dev/ttyS1, the default"}, {"/dev/ttyUSB7", "/dev/ttyUSB7, set by DUMPUTIL_COM2"}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.device_text);
        ChildResult r = run_in_child([row] {
            if (row.variable)
                setenv("DUMPUTIL_COM2", row.variable, 1);
            else
                unsetenv("DUMPUTIL_COM2");
            report_no_reply(2);
            return 0;
        });
        EXPECT_EQ(r.err, "dumputil: no reply on COM2 (" + row.device_text +
                             "). Set DUMPUTIL_COM2 to the instrument's port; dumputil-ports lists them.\n");
    }
}

// On a machine whose kernel console writes to /dev/ttyS0 (many virtual
// machines), the line for the default COM1 says so, as dumputil-ports does.
TEST(HostTtyProbe, NoReplyOnTheConsolesDeviceSaysSo)
{
    FILE* attribute = fopen("/sys/class/tty/ttyS0/console", "r");
    char console[8] = "";
    if (attribute != nullptr) {
        if (fgets(console, sizeof console, attribute) == nullptr)
            console[0] = '\0';
        fclose(attribute);
    }
    if (std::string(console) != "Y\n")
        GTEST_SKIP() << "the kernel's console does not write to /dev/ttyS0 here";
    ChildResult r = run_in_child([] {
        unsetenv("DUMPUTIL_COM1");
        report_no_reply(1);
        return 0;
    });
    EXPECT_EQ(r.err, "dumputil: no reply on COM1 (/dev/ttyS0, the default; the kernel's console writes to it). "
                     "Set DUMPUTIL_COM1 to the instrument's port; dumputil-ports lists them.\n");
}

TEST(HostTtyFailure, FarEndClosedIsReportedOnceWithoutBusyWaiting)
{
    ChildResult r = run_in_child([] {
        PtyPair pty;
        setenv("DUMPUTIL_COM1", pty.slave_path.c_str(), 1);
        if (!open_line(1, 1, 0x03))
            return 2;
        close(pty.master);
        pty.master = -1;
        struct rusage before;
        getrusage(RUSAGE_SELF, &before);
        int64_t start = monotonic_us();
        machine_idle_until(machine_now_us() + 1'000'000);
        for (int i = 0; i < 10; ++i)
            send_byte(1, 'x');
        machine_idle_until(machine_now_us() + 100'000);
        int64_t wall = monotonic_us() - start;
        struct rusage after;
        getrusage(RUSAGE_SELF, &after);
        close_line(1);
        int64_t cpu = (after.ru_utime.tv_sec - before.ru_utime.tv_sec + after.ru_stime.tv_sec - before.ru_stime.tv_sec) *
                          1'000'000LL +
                      (after.ru_utime.tv_usec - before.ru_utime.tv_usec) + (after.ru_stime.tv_usec - before.ru_stime.tv_usec);
        if (wall < 1'000'000)
            return 3;
        return cpu < wall / 5 ? 0 : 4;
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err.rfind("dumputil: COM1: /dev/pts/", 0), 0u) << r.err;
    const std::string reason = ": Input/output error\n";
    ASSERT_GE(r.err.size(), reason.size());
    EXPECT_EQ(r.err.substr(r.err.size() - reason.size()), reason) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}

} // namespace
