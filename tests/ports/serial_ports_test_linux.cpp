// The host's serial devices read from a fixture tree through the root seam:
// what sysfs, udev's links and /proc tell, and the usb: names over them.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

#include "ports/port_listing.h"
#include "ports/serial_ports.h"
#include "tests/support/port_tree_linux.h"

namespace {

const char FTDI_BY_ID[] = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

// Two FT232R adapters, a two-port FT2232, an Arduino without a serial
// number, legacy UARTs with and without hardware, a virtual console.
void add_desk(PortTree& tree)
{
    tree.add_uart("ttyS0", 4, true);
    tree.add_uart("ttyS1", 0);
    tree.add_uart("ttyS10", 0);
    tree.add_usb("ttyUSB0", "1-2", 0, 0x0403, 0x6001, "A50285BI", "FT232R USB UART");
    tree.add_usb("ttyUSB1", "1-3", 0, 0x0403, 0x6001, "B0001", "FT232R USB UART");
    tree.add_usb("ttyUSB2", "1-4", 0, 0x0403, 0x6010, "FT2232X", "Dual RS232");
    tree.add_usb("ttyUSB3", "1-4", 1, 0x0403, 0x6010, "FT2232X", "Dual RS232");
    tree.add_usb("ttyACM0", "1-5", 0, 0x2341, 0x0043, "", "Arduino Uno");
    tree.add_terminal("tty1");
    tree.add_by_id(FTDI_BY_ID, "ttyUSB0");
    tree.add_by_id("usb-Arduino_Uno-if00", "ttyACM0");
}

struct PortRow {
    const char* name;
    bool usb;
    uint16_t vendor_id;
    uint16_t product_id;
    const char* serial;
    const char* product;
    std::string by_id;
    bool console;
};

TEST(SerialPorts, ListsEachDeviceWithWhatSysfsAndUdevTell)
{
    PortTree tree;
    add_desk(tree);
    const PortRow rows[] = {
        {"ttyACM0", true, 0x2341, 0x0043, "", "Arduino Uno", "/dev/serial/by-id/usb-Arduino_Uno-if00", false},
        {"ttyS0", false, 0, 0, "", "", "", true},
        {"ttyS1", false, 0, 0, "", "", "", false},
        {"ttyS10", false, 0, 0, "", "", "", false},
        {"ttyUSB0", true, 0x0403, 0x6001, "A50285BI", "FT232R USB UART", std::string("/dev/serial/by-id/") + FTDI_BY_ID,
         false},
        {"ttyUSB1", true, 0x0403, 0x6001, "B0001", "FT232R USB UART", "", false},
        {"ttyUSB2", true, 0x0403, 0x6010, "FT2232X", "Dual RS232", "", false},
        {"ttyUSB3", true, 0x0403, 0x6010, "FT2232X", "Dual RS232", "", false},
    };
    SerialPort ports[16];
    ASSERT_EQ(serial_ports_list(tree.root.c_str(), ports, 16), 8);
    for (int i = 0; i < 8; ++i) {
        const PortRow& row = rows[i];
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(ports[i].name, row.name);
        EXPECT_EQ(ports[i].device, "/dev/" + std::string(row.name));
        EXPECT_EQ(ports[i].usb, row.usb);
        EXPECT_EQ(ports[i].vendor_id, row.vendor_id);
        EXPECT_EQ(ports[i].product_id, row.product_id);
        EXPECT_STREQ(ports[i].serial, row.serial);
        EXPECT_STREQ(ports[i].product, row.product);
        EXPECT_EQ(ports[i].by_id, row.by_id);
        EXPECT_EQ(ports[i].console, row.console);
    }
    // Fewer places than devices: the first in order, and the count of all.
    EXPECT_EQ(serial_ports_list(tree.root.c_str(), ports, 2), 8);
    EXPECT_STREQ(ports[1].name, "ttyS0");
}

struct AccessRow {
    const char* name;
    const char* path;
    int mode; // -1: as the tree made it
    SerialUser user;
    SerialAccess access;
    bool group_may_use;
};

// As the kernel judges an open: one class of bits counts, the first that
// fits the user (owner, group, others); root may use anything.
TEST(SerialPorts, AccessFromTheModeTheUsersGroupsAndTheHolders)
{
    PortTree tree;
    add_desk(tree);
    tree.add_process(4242, "minicom", "/dev/ttyUSB1");
    const AccessRow rows[] = {
        {"group may, user not in it", "/dev/ttyUSB0", 0660, tree.stranger(), SERIAL_DENIED, true},
        {"group may, user in it", "/dev/ttyUSB0", 0660, tree.member(), SERIAL_OK, true},
        {"only the owner", "/dev/ttyUSB0", 0600, tree.member(), SERIAL_DENIED, false},
        {"the owner", "/dev/ttyUSB0", 0600, tree.owner(), SERIAL_OK, false},
        {"read-only for the group", "/dev/ttyUSB0", 0640, tree.member(), SERIAL_DENIED, false},
        {"others may, but the group may not", "/dev/ttyUSB0", 0606, tree.member(), SERIAL_DENIED, false},
        {"others may", "/dev/ttyUSB0", 0666, tree.stranger(), SERIAL_OK, true},
        {"the owner's bits bind the owner", "/dev/ttyUSB0", 0066, tree.owner(), SERIAL_DENIED, true},
        {"root", "/dev/ttyUSB0", 0000, PortTree::root_user(), SERIAL_OK, false},
        {"by its stable name", "/dev/serial/by-id/usb-Arduino_Uno-if00", -1, tree.member(), SERIAL_OK, true},
        {"held by another program", "/dev/ttyUSB1", -1, tree.member(), SERIAL_IN_USE, true},
        {"a UART of unknown type", "/dev/ttyS1", -1, PortTree::root_user(), SERIAL_NO_HARDWARE, true},
        {"a UART", "/dev/ttyS0", -1, tree.member(), SERIAL_OK, true},
        {"no such device", "/dev/ttyS5", -1, PortTree::root_user(), SERIAL_MISSING, false},
    };
    for (const AccessRow& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.mode >= 0)
            tree.set_mode(row.path, static_cast<mode_t>(row.mode));
        SerialStatus status;
        serial_status_of(tree.root.c_str(), row.path, row.user, &status);
        EXPECT_EQ(status.access, row.access);
        if (row.access != SERIAL_MISSING) {
            EXPECT_EQ(status.group_may_use, row.group_may_use);
            EXPECT_EQ(status.group, tree.group_name());
            EXPECT_EQ(status.owner, tree.owner_name());
        }
    }
}

TEST(SerialPorts, HoldersAreTheOtherProcessesWithTheDeviceOpen)
{
    PortTree tree;
    add_desk(tree);
    tree.add_process(4242, "minicom", "/dev/ttyUSB0");
    tree.add_process(4243, "bash", "/dev/pts/1");
    tree.add_process(4243, "bash", "/dev/ttyUSB00");
    tree.add_process(1, "init", "/dev/ttyUSB0"); // the asking process itself
    for (int pid = 5001; pid <= 5005; ++pid)
        tree.add_process(pid, "cat" + std::to_string(pid - 5000), "/dev/ttyACM0");

    SerialHolder holders[SERIAL_HOLDERS];
    // udev's name leads to the device that the holders have open.
    std::string by_id = std::string("/dev/serial/by-id/") + FTDI_BY_ID;
    ASSERT_EQ(serial_holders_of(tree.root.c_str(), by_id.c_str(), 1, holders, SERIAL_HOLDERS), 1);
    EXPECT_EQ(holders[0].pid, 4242);
    EXPECT_STREQ(holders[0].command, "minicom");

    SerialStatus status;
    serial_status_of(tree.root.c_str(), "/dev/ttyACM0", tree.member(), &status);
    EXPECT_EQ(status.access, SERIAL_IN_USE);
    EXPECT_EQ(status.holder_count, 5);
    char text[256];
    serial_holders_text(status.holders, status.holder_count, text, sizeof text);
    EXPECT_STREQ(text, "5001 cat1, 5002 cat2, 5003 cat3, 5004 cat4, and 1 more");
}

// A holder is found by the device's identity, under another name of it
// too; links that name no file (sockets, pipes, anonymous inodes) are
// passed over.
TEST(SerialPorts, HoldersByAnotherNameOfTheDeviceAndNotByLinksThatNameNone)
{
    PortTree tree;
    add_desk(tree);
    ASSERT_EQ(mkdir((tree.root + "/dev/char").c_str(), 0755), 0);
    ASSERT_EQ(link((tree.root + "/dev/ttyUSB0").c_str(), (tree.root + "/dev/char/188:0").c_str()), 0);
    tree.add_process(1, "init", "/dev/null");
    tree.add_process(4242, "minicom", "/dev/char/188:0");
    for (const char* target : {"socket:[188]", "pipe:[188]", "anon_inode:[eventfd]", "/dev/ttyUSB1"})
        tree.add_process(4243, "server", target);
    SerialHolder holders[SERIAL_HOLDERS];
    unsigned unseen = 99;
    ASSERT_EQ(serial_holders_of(tree.root.c_str(), "/dev/ttyUSB0", 2, holders, SERIAL_HOLDERS, &unseen), 1);
    EXPECT_EQ(holders[0].pid, 4242);
    EXPECT_EQ(unseen, 0u);
}

int64_t fake_now_ns;
int64_t fake_step_ns;
int64_t fake_clock_ns()
{
    return fake_now_ns += fake_step_ns;
}

// On a busy machine a whole look takes seconds: it stops at its budget and
// says that not every program was looked at; holders it could not see are
// no reason to refuse. A /proc that hides the first process (root's) from
// the user, or no /proc at all, is said too.
TEST(SerialPorts, ALookForHoldersSaysWhatItCouldNotSee)
{
    PortTree tree;
    add_desk(tree);
    tree.add_process(1, "init", "/dev/null");
    for (int pid = 5001; pid <= 5020; ++pid)
        tree.add_process(pid, "cat", "/dev/ttyACM0");
    PortTree hiding;
    add_desk(hiding);
    hiding.add_process(5001, "cat", "/dev/ttyACM0");
    PortTree without_proc;
    add_desk(without_proc);
    ASSERT_EQ(rmdir((without_proc.root + "/proc").c_str()), 0);
    int64_t (*real_clock)() = serial_holders_clock_ns;
    const struct {
        const char* name;
        const PortTree& tree;
        int64_t step_ns; // the clock's step at each reading
        int holders; // -1: fewer than all
        unsigned unseen;
        const char* said; // by dumputil-ports
    } rows[] = {
        {"in time", tree, 1'000'000, 20, 0, ""},
        {"out of time", tree, 30'000'000, -1, SERIAL_UNSEEN_CUT,
         "dumputil-ports: not every program could be looked at (the look for holders stops after 200 ms)\n"},
        {"the first process hidden", hiding, 0, 1, SERIAL_UNSEEN_HIDDEN, ""},
        {"no /proc", without_proc, 0, 0, SERIAL_UNSEEN_NO_PROC,
         "dumputil-ports: holders could not be looked for: there is no /proc\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        serial_holders_clock_ns = fake_clock_ns;
        fake_step_ns = row.step_ns;
        SerialHolder holders[SERIAL_HOLDERS];
        unsigned unseen = 99;
        int found = serial_holders_of(row.tree.root.c_str(), "/dev/ttyACM0", 2, holders, SERIAL_HOLDERS, &unseen);
        if (row.holders < 0)
            EXPECT_LT(found, 20);
        else
            EXPECT_EQ(found, row.holders);
        EXPECT_EQ(unseen, row.unseen);
        // The listing's look at the same device, and its line on stderr.
        FILE* listing = tmpfile();
        ASSERT_NE(listing, nullptr);
        unsigned listed = print_port_listing(listing, row.tree.root.c_str(), row.tree.member());
        fclose(listing);
        EXPECT_EQ(listed & row.unseen, row.unseen);
        char said[256] = "";
        FILE* err = fmemopen(said, sizeof said, "w");
        ASSERT_NE(err, nullptr);
        print_unseen_holders(err, listed);
        fclose(err);
        EXPECT_STREQ(said, row.said);
    }
    serial_holders_clock_ns = real_clock;
}

// Who may use a device that the user may not: the words that
// dumputil-ports and dumputil's refusal at open share, from the mode and
// the group (a device only its owner may use, as crw------- root root).
TEST(SerialPorts, DeniedHintFollowsTheModeAndTheGroup)
{
    PortTree tree;
    add_desk(tree);
    const std::string join = "join the group " + tree.group_name();
    const std::string only = "only " + tree.owner_name() + " may use it";
    const struct {
        int mode;
        std::string hint;
    } rows[] = {{0660, join}, {0060, join}, {0600, only}, {0640, only}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mode);
        tree.set_mode("/dev/ttyUSB0", static_cast<mode_t>(row.mode));
        SerialStatus status;
        ASSERT_TRUE(serial_owner_of(tree.root.c_str(), ("/dev/serial/by-id/" + std::string(FTDI_BY_ID)).c_str(),
                                    &status));
        char hint[256];
        serial_denied_hint(status, hint, sizeof hint);
        EXPECT_EQ(hint, row.hint);
        // dumputil-ports' words for the same device.
        serial_status_of(tree.root.c_str(), "/dev/ttyUSB0", tree.stranger(), &status);
        char listed[512];
        serial_status_text(status, listed, sizeof listed);
        EXPECT_EQ(listed, "permission denied (" + row.hint + ")");
    }
    SerialStatus status;
    EXPECT_FALSE(serial_owner_of(tree.root.c_str(), "/dev/ttyS5", &status));
}

// The device behind a COM port, as dumputil's no-reply line names it: the
// kernel's console on it is said as dumputil-ports says it.
TEST(SerialPorts, ComDeviceTextSaysWhenTheKernelsConsoleWritesToIt)
{
    PortTree tree;
    add_desk(tree); // ttyS0 is the console
    const struct {
        int com;
        ComChoice choice;
        const char* resolved;
        const char* text;
    } rows[] = {
        {1, {"/dev/ttyS0", false, false, false}, "", "/dev/ttyS0, the default; the kernel's console writes to it"},
        {2, {"/dev/ttyS1", false, false, false}, "", "/dev/ttyS1, the default"},
        {3, {"/dev/ttyS0", true, false, false}, "", "/dev/ttyS0, set by DUMPUTIL_COM3; the kernel's console writes to it"},
        {4, {"/dev/ttyS3", false, false, false}, "", "/dev/ttyS3, the default"}, // no such device
        {1, {"usb:0403:6001:A50285BI", true, false, false}, "/dev/ttyUSB0",
         "usb:0403:6001:A50285BI at /dev/ttyUSB0, set by DUMPUTIL_COM1"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        char text[512];
        com_device_text(tree.root.c_str(), row.com, row.choice, row.resolved, text, sizeof text);
        EXPECT_STREQ(text, row.text);
    }
}

struct ResolveRow {
    const char* name;
    const char* device; // "" when refused
    const char* reason;
};

TEST(SerialPorts, UsbNamesResolveToTheOneMatchingDevice)
{
    PortTree tree;
    add_desk(tree);
    const char* const NOT_A_NAME =
        "not a USB name: write usb:VID:PID or usb:VID:PID:SERIAL, the numbers in hexadecimal as lsusb prints them";
    const ResolveRow rows[] = {
        {"usb:0403:6001:A50285BI", "/dev/ttyUSB0", ""},
        {"USB:0403:6001:a50285bi", "/dev/ttyUSB0", ""},
        {"usb:2341:0043", "/dev/ttyACM0", ""},
        {"usb:2341:43", "/dev/ttyACM0", ""},
        {"usb:0403:6010:FT2232X", "", "2 ports match (one adapter with several ports); name the port's device, as "
                                      "dumputil-ports lists them"},
        {"usb:0403:6001", "", "2 adapters match; add the serial number: usb:0403:6001:SERIAL"},
        {"usb:0403:6015", "", "no such USB serial adapter is plugged in"},
        {"usb:0403:6001:A50285BJ", "", "no such USB serial adapter is plugged in"},
        {"usb:0403", "", NOT_A_NAME},
        {"usb:0403:6001:", "", NOT_A_NAME},
        {"usb:04031:6001", "", NOT_A_NAME},
        {"usb:0403:60g1", "", NOT_A_NAME},
        {"usb::6001", "", NOT_A_NAME},
    };
    for (const ResolveRow& row : rows) {
        SCOPED_TRACE(row.name);
        char device[SERIAL_PATH_SIZE] = "";
        char reason[256] = "";
        bool resolved = usb_name_resolve(tree.root.c_str(), row.name, device, sizeof device, reason, sizeof reason);
        EXPECT_EQ(resolved, row.device[0] != '\0');
        if (resolved)
            EXPECT_STREQ(device, row.device);
        else
            EXPECT_STREQ(reason, row.reason);
    }
}

} // namespace
