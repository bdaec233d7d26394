#include "ports/com_port_list.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "ports/com_device_ids.h"

namespace {

// More than a PC's UARTs, a desk full of adapters and their Bluetooth links.
constexpr int HOST_PORTS = 128;

ComDeviceNode nodes[HOST_PORTS];
char registry_names[HOST_PORTS][SERIAL_NAME_SIZE];
SerialPort found[2 * HOST_PORTS];

bool number_before(const SerialPort& a, const SerialPort& b)
{
    int a_number = com_port_number(a.name);
    int b_number = com_port_number(b.name);
    return a_number != b_number ? a_number < b_number : strcmp(a.name, b.name) < 0;
}

bool listed(const SerialPort* ports, int count, const char* name)
{
    for (int i = 0; i < count; ++i)
        if (com_port_number(ports[i].name) == com_port_number(name))
            return true;
    return false;
}

SerialPort port_named(const char* name)
{
    SerialPort port{};
    size_t length = strnlen(name, sizeof port.name - 1);
    memcpy(port.name, name, length);
    memcpy(port.device, name, length);
    return port;
}

} // namespace

int com_ports_list(const ComHost& host, SerialPort* ports, int capacity)
{
    int node_count = std::min(host.device_nodes(nodes, HOST_PORTS), HOST_PORTS);
    int name_count = std::min(host.registry_ports(registry_names, HOST_PORTS), HOST_PORTS);
    int count = 0;
    for (int i = 0; i < node_count; ++i) {
        const ComDeviceNode& node = nodes[i];
        // The class holds the printer ports too.
        if (com_port_number(node.port_name) == 0)
            continue;
        SerialPort port = port_named(node.port_name);
        ComDeviceIds ids;
        com_device_ids_parse(node.instance_id, node.hardware_ids, node.parent_id, &ids);
        port.usb = ids.usb;
        port.vendor_id = ids.vendor_id;
        port.product_id = ids.product_id;
        port.bluetooth = ids.bluetooth;
        memcpy(port.serial, ids.serial, sizeof port.serial);
        snprintf(port.product, sizeof port.product, "%s", node.friendly_name);
        found[count++] = port;
    }
    for (int i = 0; i < name_count; ++i) {
        registry_names[i][SERIAL_NAME_SIZE - 1] = '\0';
        if (com_port_number(registry_names[i]) > 0 && !listed(found, count, registry_names[i]))
            found[count++] = port_named(registry_names[i]);
    }
    std::sort(found, found + count, number_before);
    std::copy(found, found + std::min(count, capacity), ports);
    return count;
}

void com_status_of(const ComHost& host, const char* name, SerialStatus* status)
{
    *status = SerialStatus{};
    static SerialPort ports[2 * HOST_PORTS];
    int count = std::min(com_ports_list(host, ports, 2 * HOST_PORTS), 2 * HOST_PORTS);
    int number = com_port_number(name);
    for (int i = 0; i < count; ++i) {
        if (number > 0 && com_port_number(ports[i].name) == number && ports[i].bluetooth) {
            status->access = SERIAL_NOT_OPENED;
            return;
        }
    }
    char path[SERIAL_PATH_SIZE];
    com_device_path(name, path, sizeof path);
    switch (host.try_open(path, status->reason, sizeof status->reason)) {
    case COM_OPEN_FREE:
        status->access = SERIAL_OK;
        return;
    case COM_OPEN_MISSING:
        status->access = SERIAL_MISSING;
        return;
    case COM_OPEN_IN_USE:
        status->access = SERIAL_IN_USE;
        return;
    case COM_OPEN_FAILED:
        status->access = SERIAL_FAILED;
        return;
    }
}
