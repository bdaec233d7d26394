// macOS's serial devices as its I/O registry shows them: one IOSerialBSDClient
// service a port, with its call-out device (/dev/cu.*; its dial-in twin,
// /dev/tty.*, waits in open for carrier and is not listed), and above it in
// the IOService plane the USB device that names the adapter, or the
// Bluetooth link it belongs to. The registry is asked through a table of a
// few thin calls (serial_ports_macos.cpp holds the real ones); the walk is
// the same on every host, so that it runs in the tests against a made-up
// registry.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ports/serial_ports.h"

// A registry entry as the host hands it out; 0 for none.
using SerialService = uint32_t;

struct SerialRegistry {
    // The next serial service, 0 after the last; the first call starts a
    // walk, each call lets go of the service before. Every walk is taken
    // to its end.
    SerialService (*next)();
    // A string property of the service itself ("IOCalloutDevice"); false
    // when it has none.
    bool (*text)(SerialService service, const char* key, char* text, size_t size);
    // A property of the service or of the nearest of its parents that has
    // one ("idVendor" of the USB device above a port); false when none has.
    bool (*parent_text)(SerialService service, const char* key, char* text, size_t size);
    bool (*parent_number)(SerialService service, const char* key, uint32_t* value);
    // Whether the service or one of its parents is of the class, or of one
    // derived from it.
    bool (*under_class)(SerialService service, const char* class_name);
};

// The ports in name order, at most capacity of them; returns how many
// there are.
int serial_registry_list(const SerialRegistry& registry, SerialPort* ports, int capacity);

// Whether device (a port's call-out or dial-in device) is a Bluetooth
// link's port.
bool serial_registry_bluetooth(const SerialRegistry& registry, const char* device);
