// A Windows machine's COM ports as SetupAPI and the registry show them,
// with IDs as real machines report them, behind a fake ComHost: a
// built-in UART, a printer port of the same class, adapters with CH340,
// FTDI (two FT232R alike, a two-port FT2232), CP210x and Prolific chips, a
// Bluetooth link, and a port that only SERIALCOMM names.
#pragma once
#include <string>
#include <vector>

#include "ports/com_port_list.h"

// Opens: COM5 and COM12 are in use, COM20 fails with a reason, COM2 and
// every port not listed are missing, the others free.
extern const ComHost WINDOWS_DESK;
// Every path the desk was asked to open, in order.
extern std::vector<std::string> desk_opened;
