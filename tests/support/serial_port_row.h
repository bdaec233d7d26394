// A listed serial port as a test expects it: what the Windows and macOS
// listings fill in (neither has udev's stable names or a kernel console).
#pragma once
#include <cstdint>
#include <string>

#include "ports/serial_ports.h"

struct SerialPortRow {
    const char* name;
    bool usb;
    uint16_t vendor_id;
    uint16_t product_id;
    const char* serial;
    const char* product;
    bool bluetooth;
};

// Each field of port against row and device, by name in a failure.
void expect_serial_port(const SerialPort& port, const SerialPortRow& row, const std::string& device);
