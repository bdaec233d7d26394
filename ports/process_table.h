// The programs that hold a device open, from a table of the processes and
// their open files as macOS's libproc shows them (process_table_macos.cpp
// holds the real calls); the walk is the same on every host, so that it
// runs in the tests against made-up processes. Nothing is allocated: the
// ids and descriptors are read into fixed arrays, and what lies past them
// is not looked at (a holder known only there is missed).
#pragma once
#include <cstddef>

#include "ports/serial_ports.h"

// More than macOS's default process limit; more than a process's default
// limit of open files, many times over.
constexpr int PROCESS_TABLE_PIDS = 8192;
constexpr int PROCESS_TABLE_FDS = 4096;

struct ProcessTable {
    // The ids of the processes, at most capacity; returns how many it gave.
    int (*pids)(int* pids, int capacity);
    // The descriptors of pid's open files that are files of the file
    // system (devices among them), at most capacity; returns how many it
    // gave, -1 when the host does not show them (another user's process,
    // to an ordinary user) or the process is gone.
    int (*file_fds)(int pid, int* fds, int capacity);
    // The path that pid's descriptor fd is open on; false when it is gone.
    bool (*fd_path)(int pid, int fd, char* path, size_t size);
    // The process's command name; false when the host does not tell it.
    bool (*command)(int pid, char* command, size_t size);
};

// The processes but self that hold device (as the host names it) open,
// in order of their ids; returns how many there are, the first capacity
// of them in holders. A call-out device (/dev/cu.*) and its dial-in twin
// (/dev/tty.*) are one port: a holder of either holds it. *hidden (when
// not nullptr) tells whether the host hid some process's open files.
int process_table_holders(const ProcessTable& table, const char* device, int self, SerialHolder* holders,
                          int capacity, bool* hidden = nullptr);
