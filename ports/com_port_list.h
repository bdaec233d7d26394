// Windows' COM ports as dumputil-ports lists them and the usb: names find
// them: the device nodes of the ports class, with the ports that only the
// registry's SERIALCOMM map names (a driver without a node of its own),
// in number order. The host is asked through a table of a few thin calls
// (serial_ports_win32.cpp holds the real ones); the rest is the same on
// every host, so that it runs in the tests against a made-up machine.
#pragma once
#include <cstddef>

#include "ports/serial_ports.h"

// One device node of the ports class.
struct ComDeviceNode {
    char port_name[SERIAL_NAME_SIZE];       // "COM5", its device key's PortName ("LPT1" too)
    char friendly_name[SERIAL_TEXT_SIZE];   // "USB-SERIAL CH340 (COM5)", or ""
    char instance_id[SERIAL_PATH_SIZE];
    char hardware_ids[2 * SERIAL_PATH_SIZE]; // each ended by '\0', the list by an empty one
    char parent_id[SERIAL_PATH_SIZE];       // the node above it, or ""
};

enum ComOpenResult : uint8_t {
    COM_OPEN_FREE,
    COM_OPEN_MISSING, // no such port
    COM_OPEN_IN_USE,  // access denied or a sharing violation: another program holds it
    COM_OPEN_FAILED,  // refused otherwise, or its settings could not be read: the host's reason given
};

struct ComHost {
    // The ports class's present nodes, the first capacity of them; returns
    // how many there are.
    int (*device_nodes)(ComDeviceNode* nodes, int capacity);
    // The port names of SERIALCOMM ("COM1"), likewise.
    int (*registry_ports)(char (*names)[SERIAL_NAME_SIZE], int capacity);
    // Opens path for exclusive use, reads its settings and closes it at
    // once, changing nothing.
    ComOpenResult (*try_open)(const char* path, char* reason, size_t size);
};

// The host's ports in number order (COM2 before COM10), at most capacity
// of them; returns how many there are.
int com_ports_list(const ComHost& host, SerialPort* ports, int capacity);

// Whether the port name ("COM5", "\\.\COM5") can be taken now. A Bluetooth
// port is not opened: that would call the paired device.
void com_status_of(const ComHost& host, const char* name, SerialStatus* status);
