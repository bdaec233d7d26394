// dumputil-ports' listing on Windows over a made-up machine
// (tests/ports/windows_desk) in place of SetupAPI and the registry: each
// port's line, what COM1 to COM4 stand for, the usb: names over the same
// ports, and the host line opening the port that a usb: name found.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "hostline/line_backend.h"
#include "pc/machine.h"
#include "ports/port_listing.h"
#include "ports/serial_ports_win32.h"
#include "tests/ports/windows_desk.h"
#include "tests/support/child.h"
#include "tests/support/environment.h"

namespace {

class WindowsPorts : public ::testing::Test {
protected:
    void SetUp() override
    {
        saved_ = com_host;
        com_host = WINDOWS_DESK;
    }
    void TearDown() override { com_host = saved_; }

private:
    ComHost saved_;
};

TEST_F(WindowsPorts, EachPortOnItsLineThenThePorts)
{
    ChildResult r = run_in_child([] {
        set_environment("DUMPUTIL_COM1", nullptr);
        set_environment("DUMPUTIL_COM2", "usb:0403:6001:a50285bi");
        set_environment("DUMPUTIL_COM3", "COM12");
        set_environment("DUMPUTIL_COM4", "usb:0403:6010");
        print_port_listing(stdout, "/", serial_user_of_this_process());
        return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "Serial devices on this machine:\n"
              "  COM1   ok; \"Communications Port (COM1)\"\n"
              "  COM3   ok; usb:10c4:ea60, serial 0001, \"Silicon Labs CP210x USB to UART Bridge (COM3)\"\n"
              "  COM4   ok; usb:067b:2303, \"Prolific USB-to-Serial Comm Port (COM4)\"\n"
              "  COM5   in use by another program; usb:1a86:7523, \"USB-SERIAL CH340 (COM5)\"\n"
              "  COM7   ok; usb:0403:6001, serial A50285BI, \"USB Serial Port (COM7)\"\n"
              "  COM8   ok; usb:0403:6001, serial B0001, \"USB Serial Port (COM8)\"\n"
              "  COM10  Bluetooth, not opened (an open calls the paired device); "
              "\"Standard Serial over Bluetooth link (COM10)\"\n"
              "  COM11  ok; usb:0403:6010, serial FT2232X, \"USB Serial Port (COM11)\"\n"
              "  COM12  in use by another program; usb:0403:6010, serial FT2232X, \"USB Serial Port (COM12)\"\n"
              "  COM20  cannot be used: The device does not recognize the command\n"
              "\n"
              "The ports of dumputil today (DUMPUTIL_COM1 to DUMPUTIL_COM4 choose others):\n"
              "  COM1  \\\\.\\COM1, the default: ok\n"
              "  COM2  usb:0403:6001:a50285bi at COM7, set by DUMPUTIL_COM2: ok\n"
              "  COM3  \\\\.\\COM12, set by DUMPUTIL_COM3: in use by another program\n"
              "  COM4  usb:0403:6010, set by DUMPUTIL_COM4: 2 ports match (one adapter with several ports); name the "
              "port's device, as dumputil-ports lists them\n");
}

struct ResolveRow {
    const char* name;
    const char* port; // "" when refused
    const char* reason;
};

TEST_F(WindowsPorts, UsbNamesResolveToTheOneMatchingPortAsOnLinux)
{
    const ResolveRow rows[] = {
        {"usb:1a86:7523", "COM5", ""},
        {"usb:0403:6001:B0001", "COM8", ""},
        {"usb:0403:6001", "", "2 adapters match; add the serial number: usb:0403:6001:SERIAL"},
        {"usb:0403:6010:FT2232X", "", "2 ports match (one adapter with several ports); name the port's device, as "
                                      "dumputil-ports lists them"},
        {"usb:0403:6015", "", "no such USB serial adapter is plugged in"},
    };
    for (const ResolveRow& row : rows) {
        SCOPED_TRACE(row.name);
        char port[SERIAL_PATH_SIZE] = "";
        char reason[256] = "";
        bool resolved = usb_name_resolve("/", row.name, port, sizeof port, reason, sizeof reason);
        EXPECT_EQ(resolved, row.port[0] != '\0');
        if (resolved)
            EXPECT_STREQ(port, row.port);
        else
            EXPECT_STREQ(reason, row.reason);
    }
}

// The CP2102 is COM3 of the made-up machine; the test's Wine prefix maps
// COM3 to nothing, so the open is refused with the port's name.
TEST_F(WindowsPorts, TheHostLineOpensThePortThatAUsbNameFound)
{
    ChildResult r = run_in_child([] {
        set_environment("DUMPUTIL_COM2", "usb:10c4:ea60");
        const LineBackend& host = *host_backend();
        machine_set_backend(&host);
        host.reset();
        bool opened = host.probe(2);
        char described[256];
        host.describe_device(2, described, sizeof described);
        printf("%s\n", described);
        return opened ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "usb:10c4:ea60 at COM3, set by DUMPUTIL_COM2\n");
    EXPECT_EQ(r.err.rfind("dumputil: COM2: usb:10c4:ea60 at COM3: ", 0), 0u) << r.err;

    ChildResult none = run_in_child([] {
        set_environment("DUMPUTIL_COM2", "usb:0403:6015");
        const LineBackend& host = *host_backend();
        machine_set_backend(&host);
        host.reset();
        return host.probe(2) ? 0 : 1;
    });
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.err, "dumputil: COM2: usb:0403:6015: no such USB serial adapter is plugged in\n");
}

} // namespace
