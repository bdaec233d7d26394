// Windows' COM ports from the IDs and names that SetupAPI and the registry
// give: the adapter behind each port, the ports in number order, and
// whether each can be taken, over a made-up machine (tests/ports/windows_desk).
// Pure code: it runs on every host.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ports/com_device_ids.h"
#include "ports/com_port_list.h"
#include "tests/ports/windows_desk.h"
#include "tests/support/serial_port_row.h"

namespace {

struct IdsRow {
    const char* name;
    const char* instance_id;
    const char* hardware_ids; // each ended by '\0', the list by the literal's own
    const char* parent_id;
    bool usb;
    uint16_t vendor_id;
    uint16_t product_id;
    const char* serial;
    bool bluetooth;
};

// IDs as Windows reports them for each kind of port.
TEST(ComDeviceIds, TheAdapterBehindEachKindOfPort)
{
    const IdsRow rows[] = {
        {"FT232R: the serial number is its USB device's", "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000",
         "FTDIBUS\\COMPORT&VID_0403&PID_6001\0", "USB\\VID_0403&PID_6001\\A50285BI", true, 0x0403, 0x6001, "A50285BI",
         false},
        {"FT232R without its parent: FTDI's port letter comes off", "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000",
         "FTDIBUS\\COMPORT&VID_0403&PID_6001\0", "", true, 0x0403, 0x6001, "A50285BI", false},
        {"FT2232's second port", "FTDIBUS\\VID_0403+PID_6010+FT2232XB\\0000", "FTDIBUS\\COMPORT&VID_0403&PID_6010\0",
         "USB\\VID_0403&PID_6010\\FT2232X", true, 0x0403, 0x6010, "FT2232X", false},
        {"CH340 without a serial number", "USB\\VID_1A86&PID_7523\\5&2B3C1A2&0&2",
         "USB\\VID_1A86&PID_7523&REV_0254\0USB\\VID_1A86&PID_7523\0", "USB\\ROOT_HUB30\\4&1D3B2C5&0&0", true, 0x1a86,
         0x7523, "", false},
        {"CH340 behind a hub: the hub's serial number is not the adapter's", "USB\\VID_1A86&PID_7523\\6&1F0E2D3C&0&1",
         "USB\\VID_1A86&PID_7523&REV_0264\0", "USB\\VID_05E3&PID_0610\\HUB0001", true, 0x1a86, 0x7523, "", false},
        {"CP2102 with its own serial number", "USB\\VID_10C4&PID_EA60\\0001",
         "USB\\VID_10C4&PID_EA60&REV_0100\0USB\\VID_10C4&PID_EA60\0", "USB\\ROOT_HUB30\\4&1D3B2C5&0&0", true, 0x10c4,
         0xea60, "0001", false},
        {"CP2105's interface: the serial number is the composite device's",
         "USB\\VID_10C4&PID_EA70&MI_00\\6&1F2E3D4C&0&0000", "USB\\VID_10C4&PID_EA70&REV_0100&MI_00\0",
         "USB\\VID_10C4&PID_EA70\\00A1B2C3", true, 0x10c4, 0xea70, "00A1B2C3", false},
        {"PL2303", "USB\\VID_067B&PID_2303\\6&3A2C1B0&0&3", "USB\\VID_067B&PID_2303&REV_0300\0USB\\VID_067B&PID_2303\0",
         "USB\\VID_05E3&PID_0610\\5&1A2B3C4D&0&4", true, 0x067b, 0x2303, "", false},
        {"Arduino Uno, USB's own serial class, in lower case", "usb\\vid_2341&pid_0043\\75735323930351e0b1a1",
         "usb\\vid_2341&pid_0043&rev_0001\0", "USB\\ROOT_HUB30\\4&1D3B2C5&0&0", true, 0x2341, 0x0043,
         "75735323930351e0b1a1", false},
        {"Bluetooth serial link",
         "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&2A8A2F2B&0&000000000000_00000004",
         "BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_LOCALMFG&0002\0", "BTH\\MS_BTHBRB\\6&1A2B3C4D&0&1", false, 0,
         0, "", true},
        {"Bluetooth link to a device that names its vendor: no USB vendor",
         "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_VID&0001000F_PID&1200\\7&1C2D3E4F&0&001A7DDA7113_C00000000",
         "BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_VID&0001000f_PID&1200\0", "BTH\\MS_BTHBRB\\6&1A2B3C4D&0&1",
         false, 0, 0, "", true},
        {"built-in UART", "ACPI\\PNP0501\\1", "ACPI\\PNP0501\0*PNP0501\0", "ACPI\\PNP0A08\\0", false, 0, 0, "", false},
        {"a VID_ field that is not one", "ROOT\\PORTS\\VID_04031&PID_6001", "\0", "", false, 0, 0, "", false},
    };
    for (const IdsRow& row : rows) {
        SCOPED_TRACE(row.name);
        ComDeviceIds ids;
        com_device_ids_parse(row.instance_id, row.hardware_ids, row.parent_id, &ids);
        EXPECT_EQ(ids.usb, row.usb);
        EXPECT_EQ(ids.vendor_id, row.vendor_id);
        EXPECT_EQ(ids.product_id, row.product_id);
        EXPECT_STREQ(ids.serial, row.serial);
        EXPECT_EQ(ids.bluetooth, row.bluetooth);
    }
}

TEST(ComDeviceIds, PortNumbersAndThePathsThatOpenThem)
{
    const std::pair<const char*, int> numbers[] = {
        {"COM5", 5}, {"com12", 12}, {"\\\\.\\COM7", 7}, {"\\\\?\\COM7", 7},
        {"LPT1", 0}, {"COM", 0},    {"COM5X", 0},       {"COM123456", 0},
    };
    for (const auto& [name, number] : numbers)
        EXPECT_EQ(com_port_number(name), number) << name;
    // A COM port's name as Windows users type it (mode prints "COM3:")
    // opens that port; anything else is passed on as given, to be refused
    // at its open with the name it was given.
    const std::pair<const char*, const char*> paths[] = {
        {"COM12", "\\\\.\\COM12"},
        {"\\\\.\\COM3", "\\\\.\\COM3"},
        {"\\\\?\\COM3", "\\\\?\\COM3"},
        {"COM3:", "\\\\.\\COM3"},
        {" COM3", "\\\\.\\COM3"},
        {"COM3 \t", "\\\\.\\COM3"},
        {"COM03", "\\\\.\\COM3"},
        {" com0012: ", "\\\\.\\com12"},
        {"\\\\.\\COM03:", "\\\\.\\COM3"},
        {"COM3::", "\\\\.\\COM3::"},
        {"COM 3", "\\\\.\\COM 3"},
        {"COM3x", "\\\\.\\COM3x"},
        {"COM:", "\\\\.\\COM:"},
        {"COM00", "\\\\.\\COM00"},
        {"COM012345", "\\\\.\\COM012345"},
        {"LPT1:", "\\\\.\\LPT1:"},
    };
    for (const auto& [name, path] : paths) {
        char out[64];
        com_device_path(name, out, sizeof out);
        EXPECT_STREQ(out, path) << name;
    }
}

TEST(ComPortList, DeviceNodesAndTheRegistrysPortsInNumberOrder)
{
    const SerialPortRow rows[] = {
        {"COM1", false, 0, 0, "", "Communications Port (COM1)", false},
        {"COM3", true, 0x10c4, 0xea60, "0001", "Silicon Labs CP210x USB to UART Bridge (COM3)", false},
        {"COM4", true, 0x067b, 0x2303, "", "Prolific USB-to-Serial Comm Port (COM4)", false},
        {"COM5", true, 0x1a86, 0x7523, "", "USB-SERIAL CH340 (COM5)", false},
        {"COM7", true, 0x0403, 0x6001, "A50285BI", "USB Serial Port (COM7)", false},
        {"COM8", true, 0x0403, 0x6001, "B0001", "USB Serial Port (COM8)", false},
        {"COM10", false, 0, 0, "", "Standard Serial over Bluetooth link (COM10)", true},
        {"COM11", true, 0x0403, 0x6010, "FT2232X", "USB Serial Port (COM11)", false},
        {"COM12", true, 0x0403, 0x6010, "FT2232X", "USB Serial Port (COM12)", false},
        {"COM20", false, 0, 0, "", "", false},
    };
    constexpr int COUNT = static_cast<int>(sizeof rows / sizeof rows[0]);
    SerialPort ports[16];
    ASSERT_EQ(com_ports_list(WINDOWS_DESK, ports, 16), COUNT);
    for (int i = 0; i < COUNT; ++i)
        expect_serial_port(ports[i], rows[i], rows[i].name);
    // Fewer places than ports: the first in order, and the count of all.
    EXPECT_EQ(com_ports_list(WINDOWS_DESK, ports, 2), COUNT);
    EXPECT_STREQ(ports[1].name, "COM3");
}

TEST(ComPortList, AnOpenTellsWhetherAPortIsFreeButABluetoothPortIsNotOpened)
{
    struct StatusRow {
        const char* name;
        SerialAccess access;
        const char* reason;
    };
    const StatusRow rows[] = {
        {"COM7", SERIAL_OK, ""},
        {"\\\\.\\COM7", SERIAL_OK, ""},
        {"COM5", SERIAL_IN_USE, ""},
        {"COM2", SERIAL_MISSING, ""},
        {"COM20", SERIAL_FAILED, "The device does not recognize the command"},
        {"\\\\.\\COM10", SERIAL_NOT_OPENED, ""},
    };
    desk_opened.clear();
    for (const StatusRow& row : rows) {
        SCOPED_TRACE(row.name);
        SerialStatus status;
        com_status_of(WINDOWS_DESK, row.name, &status);
        EXPECT_EQ(status.access, row.access);
        EXPECT_EQ(status.holder_count, 0);
        EXPECT_STREQ(status.reason, row.reason);
    }
    EXPECT_EQ(desk_opened, (std::vector<std::string>{"\\\\.\\COM7", "\\\\.\\COM7", "\\\\.\\COM5", "\\\\.\\COM2",
                                                     "\\\\.\\COM20"}));
}

} // namespace
