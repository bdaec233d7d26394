// macOS's serial ports from a made-up I/O registry walked through the
// table that serial_ports_macos.cpp fills with IOKit's calls: the call-out
// devices in name order, the USB adapter or Bluetooth link above each, and
// the usb: names over them. Pure code: it runs on every host.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "ports/serial_registry.h"
#include "tests/support/serial_port_row.h"

namespace {

// One IOSerialBSDClient service and what lies above it.
struct FakeService {
    const char* callout; // nullptr: none
    const char* dialin;
    int vendor_id; // -1: no USB device above it
    int product_id;
    const char* serial;  // nullptr: the USB device has none
    const char* product;
    bool bluetooth_link; // an IOBluetoothSerialClient above it
};

// Two FT232R adapters, a CH340 without a serial number, the Mac's own
// Bluetooth port, a paired device's port above a Bluetooth controller on
// the USB bus, and a service without a call-out device.
const FakeService DESK[] = {
    {"/dev/cu.usbserial-A50285BI", "/dev/tty.usbserial-A50285BI", 0x0403, 0x6001, "A50285BI", "FT232R USB UART",
     false},
    {"/dev/cu.wchusbserial1420", "/dev/tty.wchusbserial1420", 0x1a86, 0x7523, nullptr, "USB Serial", false},
    {"/dev/cu.Bluetooth-Incoming-Port", "/dev/tty.Bluetooth-Incoming-Port", -1, -1, nullptr, nullptr, false},
    {"/dev/cu.Q7Pad-SPP", "/dev/tty.Q7Pad-SPP", 0x05ac, 0x8290, nullptr, "Bluetooth USB Host Controller", true},
    {nullptr, "/dev/tty.odd", -1, -1, nullptr, nullptr, false},
    {"/dev/cu.usbserial-B0001", "/dev/tty.usbserial-B0001", 0x0403, 0x6001, "B0001", "FT232R USB UART", false},
};
constexpr int DESK_SIZE = sizeof DESK / sizeof DESK[0];

int walked = 0; // the services handed out in this walk

const FakeService& service_of(SerialService service)
{
    return DESK[service - 1];
}

SerialService next()
{
    if (walked == DESK_SIZE) {
        walked = 0;
        return 0;
    }
    return static_cast<SerialService>(++walked);
}

bool copy(const char* value, char* text, size_t size)
{
    return value != nullptr && snprintf(text, size, "%s", value) < static_cast<int>(size);
}

bool own_text(SerialService service, const char* key, char* text, size_t size)
{
    const FakeService& s = service_of(service);
    if (strcmp(key, "IOCalloutDevice") == 0)
        return copy(s.callout, text, size);
    if (strcmp(key, "IODialinDevice") == 0)
        return copy(s.dialin, text, size);
    return false;
}

bool parent_text(SerialService service, const char* key, char* text, size_t size)
{
    const FakeService& s = service_of(service);
    if (s.vendor_id < 0)
        return false;
    if (strcmp(key, "USB Serial Number") == 0)
        return copy(s.serial, text, size);
    if (strcmp(key, "USB Product Name") == 0)
        return copy(s.product, text, size);
    return false;
}

bool parent_number(SerialService service, const char* key, uint32_t* value)
{
    const FakeService& s = service_of(service);
    if (s.vendor_id < 0)
        return false;
    if (strcmp(key, "idVendor") == 0)
        *value = static_cast<uint32_t>(s.vendor_id);
    else if (strcmp(key, "idProduct") == 0)
        *value = static_cast<uint32_t>(s.product_id);
    else
        return false;
    return true;
}

bool under_class(SerialService service, const char* class_name)
{
    return service_of(service).bluetooth_link && strcmp(class_name, "IOBluetoothSerialClient") == 0;
}

const SerialRegistry REGISTRY = {next, own_text, parent_text, parent_number, under_class};

TEST(SerialRegistry, ListsEachCallOutDeviceWithTheAdapterOrLinkAboveIt)
{
    const SerialPortRow rows[] = {
        {"cu.Bluetooth-Incoming-Port", false, 0, 0, "", "", true},
        // A Bluetooth controller on the USB bus is not the port's adapter.
        {"cu.Q7Pad-SPP", false, 0, 0, "", "", true},
        {"cu.usbserial-A50285BI", true, 0x0403, 0x6001, "A50285BI", "FT232R USB UART", false},
        {"cu.usbserial-B0001", true, 0x0403, 0x6001, "B0001", "FT232R USB UART", false},
        {"cu.wchusbserial1420", true, 0x1a86, 0x7523, "", "USB Serial", false},
    };
    constexpr int ROWS = sizeof rows / sizeof rows[0];
    SerialPort ports[8];
    ASSERT_EQ(serial_registry_list(REGISTRY, ports, 8), ROWS);
    for (int i = 0; i < ROWS; ++i)
        expect_serial_port(ports[i], rows[i], "/dev/" + std::string(rows[i].name));
    // Fewer places than ports: the first in order, and the count of all.
    EXPECT_EQ(serial_registry_list(REGISTRY, ports, 2), ROWS);
    EXPECT_STREQ(ports[0].name, "cu.Bluetooth-Incoming-Port");
    EXPECT_STREQ(ports[1].name, "cu.Q7Pad-SPP");
}

TEST(SerialRegistry, ABluetoothPortByEitherOfItsDevices)
{
    const struct {
        const char* device;
        bool bluetooth;
    } rows[] = {
        {"/dev/cu.Bluetooth-Incoming-Port", true}, {"/dev/tty.Bluetooth-Incoming-Port", true},
        {"/dev/tty.Q7Pad-SPP", true},              {"/dev/cu.usbserial-A50285BI", false},
        {"/dev/tty.usbserial-A50285BI", false},    {"/dev/cu.Bluetooth-Elsewhere", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.device);
        EXPECT_EQ(serial_registry_bluetooth(REGISTRY, row.device), row.bluetooth);
    }
}

TEST(SerialRegistry, UsbNamesResolveOverTheListAsOnLinux)
{
    SerialPort ports[8];
    int count = serial_registry_list(REGISTRY, ports, 8);
    const struct {
        const char* name;
        const char* device; // "" when refused
        const char* reason;
    } rows[] = {
        {"usb:0403:6001:a50285bi", "/dev/cu.usbserial-A50285BI", ""},
        {"usb:1a86:7523", "/dev/cu.wchusbserial1420", ""},
        {"usb:0403:6001", "", "2 adapters match; add the serial number: usb:0403:6001:SERIAL"},
        {"usb:05ac:8290", "", "no such USB serial adapter is plugged in"},
        {"usb:1a86:7523:A1", "", "no such USB serial adapter is plugged in"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        UsbName name;
        ASSERT_TRUE(usb_name_parse(row.name, &name));
        char device[SERIAL_PATH_SIZE] = "";
        char reason[256] = "";
        bool resolved = usb_name_resolve_among(name, ports, count, device, sizeof device, reason, sizeof reason);
        EXPECT_EQ(resolved, row.device[0] != '\0');
        EXPECT_STREQ(device, row.device);
        EXPECT_STREQ(reason, row.reason);
    }
}

} // namespace
