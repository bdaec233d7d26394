// The calls that ports/serial_ports_win32.cpp makes of Windows for the
// listing (SetupAPI, the registry, an open). The tests put their own
// table in place to show a machine of their making.
#pragma once
#include "ports/com_port_list.h"

extern ComHost com_host;
