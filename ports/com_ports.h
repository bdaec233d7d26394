// The PC's serial ports, COM1 to COM4: the UARTs of the machine, the
// devices that DUMPUTIL_COM1 to DUMPUTIL_COM4 choose, and the rows of
// dumputil-ports' last table.
#pragma once

constexpr int COM_PORTS = 4;
