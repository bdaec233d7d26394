// The host tests' COM1 on a pseudo-terminal.
#pragma once
#include <cstdlib>

#include "pc/machine.h"
#include "tests/support/pty.h"

// For a fixture's length COM1 is a new pseudo-terminal's slave; the host
// device is given back at its end.
class PtyAsCom1 {
protected:
    PtyAsCom1() { setenv("DUMPUTIL_COM1", pty.slave_path.c_str(), 1); }
    ~PtyAsCom1()
    {
        machine_shutdown();
        unsetenv("DUMPUTIL_COM1");
    }
    PtyPair pty;
};
