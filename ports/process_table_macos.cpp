// The processes and their open files as macOS's libproc shows them, for
// the holders of a busy port. An ordinary user is shown the files of
// their own processes only; root sees all.
#include <libproc.h>
#include <sys/proc_info.h>

#include <cstdio>
#include <cstring>

#include "ports/process_table.h"

namespace {

proc_fdinfo open_files[PROCESS_TABLE_FDS];

int all_pids(int* pids, int capacity)
{
    int bytes = proc_listpids(PROC_ALL_PIDS, 0, pids, capacity * static_cast<int>(sizeof *pids));
    return bytes > 0 ? bytes / static_cast<int>(sizeof *pids) : 0;
}

int file_fds(int pid, int* fds, int capacity)
{
    int bytes = proc_pidinfo(pid, PROC_PIDLISTFDS, 0, open_files, static_cast<int>(sizeof open_files));
    if (bytes <= 0)
        return -1;
    int count = 0;
    for (int i = 0; i < bytes / static_cast<int>(sizeof open_files[0]) && count < capacity; ++i)
        if (open_files[i].proc_fdtype == PROX_FDTYPE_VNODE)
            fds[count++] = open_files[i].proc_fd;
    return count;
}

bool fd_path(int pid, int fd, char* path, size_t size)
{
    vnode_fdinfowithpath info;
    if (proc_pidfdinfo(pid, fd, PROC_PIDFDVNODEPATHINFO, &info, sizeof info) != sizeof info)
        return false;
    return snprintf(path, size, "%s", info.pvip.vip_path) < static_cast<int>(size);
}

bool command(int pid, char* text, size_t size)
{
    return proc_name(pid, text, static_cast<uint32_t>(size)) > 0;
}

const ProcessTable processes = {all_pids, file_fds, fd_path, command};

} // namespace

// No root on macOS: the processes are the host's own.
int serial_holders_of(const char* root, const char* path, int self, SerialHolder* holders, int capacity,
                      unsigned* unseen)
{
    if (unseen != nullptr)
        *unseen = 0;
    char device[SERIAL_PATH_SIZE];
    if (!serial_device_of(root, path, device, sizeof device))
        return 0;
    bool hidden = false;
    int count = process_table_holders(processes, device, self, holders, capacity, &hidden);
    if (unseen != nullptr && hidden)
        *unseen = SERIAL_UNSEEN_HIDDEN;
    return count;
}
