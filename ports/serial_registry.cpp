#include "ports/serial_registry.h"

#include <cstring>

#include "ports/serial_order.h"

namespace {

constexpr const char CALLOUT_DEVICE[] = "IOCalloutDevice";
constexpr const char DIALIN_DEVICE[] = "IODialinDevice";
constexpr const char DEV[] = "/dev/";
// The class of the serial links that macOS makes for paired Bluetooth
// devices; its own incoming port is known by its name instead.
constexpr const char BLUETOOTH_CLASS[] = "IOBluetoothSerialClient";
constexpr const char BLUETOOTH_NAME[] = "Bluetooth-";

// The port's own part of its device's name: Bluetooth-Incoming-Port of
// /dev/cu.Bluetooth-Incoming-Port and of /dev/tty.Bluetooth-Incoming-Port.
const char* port_stem(const char* device)
{
    const char* slash = strrchr(device, '/');
    const char* name = slash ? slash + 1 : device;
    const char* dot = strchr(name, '.');
    return dot ? dot + 1 : name;
}

bool bluetooth_service(const SerialRegistry& registry, SerialService service, const char* device)
{
    return strncmp(port_stem(device), BLUETOOTH_NAME, sizeof BLUETOOTH_NAME - 1) == 0 ||
           registry.under_class(service, BLUETOOTH_CLASS);
}

// The USB device nearest above the port names the adapter.
void read_usb_adapter(const SerialRegistry& registry, SerialService service, SerialPort* port)
{
    uint32_t vendor_id = 0;
    uint32_t product_id = 0;
    if (!registry.parent_number(service, "idVendor", &vendor_id) ||
        !registry.parent_number(service, "idProduct", &product_id) || vendor_id > 0xFFFF || product_id > 0xFFFF)
        return;
    port->usb = true;
    port->vendor_id = static_cast<uint16_t>(vendor_id);
    port->product_id = static_cast<uint16_t>(product_id);
    if (!registry.parent_text(service, "USB Serial Number", port->serial, sizeof port->serial))
        port->serial[0] = '\0';
    if (!registry.parent_text(service, "USB Product Name", port->product, sizeof port->product))
        port->product[0] = '\0';
}

// False for a service without a call-out device in /dev whose name fits.
bool port_of(const SerialRegistry& registry, SerialService service, SerialPort* port)
{
    *port = SerialPort{};
    char callout[SERIAL_PATH_SIZE];
    if (!registry.text(service, CALLOUT_DEVICE, callout, sizeof callout) ||
        strncmp(callout, DEV, sizeof DEV - 1) != 0 || strlen(callout + sizeof DEV - 1) >= sizeof port->name)
        return false;
    size_t length = strlen(callout);
    memcpy(port->name, callout + sizeof DEV - 1, length - (sizeof DEV - 1) + 1);
    memcpy(port->device, callout, length + 1);
    port->bluetooth = bluetooth_service(registry, service, callout);
    // A Bluetooth controller on the USB bus is no serial adapter.
    if (!port->bluetooth)
        read_usb_adapter(registry, service, port);
    return true;
}

} // namespace

int serial_registry_list(const SerialRegistry& registry, SerialPort* ports, int capacity)
{
    int count = 0;
    while (SerialService service = registry.next()) {
        SerialPort port;
        if (!port_of(registry, service, &port))
            continue;
        serial_keep_in_order(ports, count < capacity ? count : capacity, capacity, port, serial_name_before);
        ++count;
    }
    return count;
}

bool serial_registry_bluetooth(const SerialRegistry& registry, const char* device)
{
    bool bluetooth = false;
    while (SerialService service = registry.next()) {
        char callout[SERIAL_PATH_SIZE];
        char dialin[SERIAL_PATH_SIZE];
        bool callout_known = registry.text(service, CALLOUT_DEVICE, callout, sizeof callout);
        bool dialin_known = registry.text(service, DIALIN_DEVICE, dialin, sizeof dialin);
        if (bluetooth || !((callout_known && strcmp(callout, device) == 0) ||
                           (dialin_known && strcmp(dialin, device) == 0)))
            continue;
        bluetooth = bluetooth_service(registry, service, device);
    }
    return bluetooth;
}
