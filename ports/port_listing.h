// What dumputil-ports prints: the serial devices under root, one line each
// (the device, whether user can take it now, for a USB adapter its usb:
// name and serial number, then its product or, on Windows, the port's name
// in Device Manager, and its stable name), then the device each of COM1 to
// COM4 stands for today and why.
#pragma once
#include <cstdio>

#include "ports/serial_ports.h"

// Returns what its looks for holders could not see (SERIAL_UNSEEN_*).
unsigned print_port_listing(FILE* out, const char* root, const SerialUser& user);
// The lines on err for what the looks could not see: a look cut short, no
// /proc; nothing for processes merely hidden (the listing's note says it).
void print_unseen_holders(FILE* err, unsigned unseen);

// "permission denied (join the group dialout)", "in use by another program:
// 1234 minicom", "in use by another program" (Windows names nobody), ...
void serial_status_text(const SerialStatus& status, char* text, size_t size);
