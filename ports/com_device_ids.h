// What Windows' device IDs tell of a COM port: the USB adapter behind it
// (vendor, product and serial number) and whether it is a Bluetooth link's.
// Pure text work, the same on every host, so that IDs copied from real
// machines can be tried anywhere.
//
//   USB\VID_1A86&PID_7523\5&2B3C1A2&0&2         a CH340 without a serial number
//   FTDIBUS\VID_0403+PID_6001+A50285BIA\0000    an FT232R, serial A50285BI, port A
//   BTHENUM\{00001101-0000-...}_LOCALMFG&0002\7&...   a Bluetooth serial link
#pragma once
#include <cstddef>
#include <cstdint>

#include "ports/serial_ports.h"

struct ComDeviceIds {
    bool usb;
    uint16_t vendor_id;
    uint16_t product_id;
    char serial[SERIAL_TEXT_SIZE]; // "" when the adapter has none
    bool bluetooth;
};

// instance_id is the port's device node's, hardware_ids its hardware IDs
// one after another, each ended by its '\0', the list by an empty one;
// parent_id is the instance ID of the node above it, or "".
void com_device_ids_parse(const char* instance_id, const char* hardware_ids, const char* parent_id,
                          ComDeviceIds* ids);

// 5 for "COM5", "com5" or "\\.\COM5"; 0 for what is no COM port's name
// ("LPT1", "COM", "COM5X").
int com_port_number(const char* name);

// The path that opens a port: name with the \\.\ prefix that COM10 and
// above need, unless it has one (\\.\ or \\?\). A COM port's name is
// taken as Windows users type it: " COM3 ", "COM3:" and "COM03" open COM3;
// anything else is passed on as given.
void com_device_path(const char* name, char* path, size_t size);
