#include "ports/process_table.h"

#include <cstdio>
#include <cstring>

#include "ports/serial_order.h"

namespace {

int pids[PROCESS_TABLE_PIDS];
int fds[PROCESS_TABLE_FDS];

constexpr const char CALLOUT[] = "/dev/cu.";
constexpr const char DIALIN[] = "/dev/tty.";

// The port's name after its call-out or dial-in prefix, or nullptr.
const char* twin_stem(const char* path)
{
    if (strncmp(path, CALLOUT, sizeof CALLOUT - 1) == 0)
        return path + sizeof CALLOUT - 1;
    if (strncmp(path, DIALIN, sizeof DIALIN - 1) == 0)
        return path + sizeof DIALIN - 1;
    return nullptr;
}

bool same_port(const char* path, const char* device)
{
    if (strcmp(path, device) == 0)
        return true;
    const char* a = twin_stem(path);
    const char* b = twin_stem(device);
    return a != nullptr && b != nullptr && strcmp(a, b) == 0;
}

bool process_holds(const ProcessTable& table, int pid, const char* device, bool* hidden)
{
    int count = table.file_fds(pid, fds, PROCESS_TABLE_FDS);
    if (count < 0)
        *hidden = true;
    if (count > PROCESS_TABLE_FDS)
        count = PROCESS_TABLE_FDS;
    for (int i = 0; i < count; ++i) {
        char path[SERIAL_PATH_SIZE];
        if (table.fd_path(pid, fds[i], path, sizeof path) && same_port(path, device))
            return true;
    }
    return false;
}

} // namespace

int process_table_holders(const ProcessTable& table, const char* device, int self, SerialHolder* holders,
                          int capacity, bool* hidden)
{
    bool any_hidden = false;
    if (hidden == nullptr)
        hidden = &any_hidden;
    *hidden = false;
    int pid_count = table.pids(pids, PROCESS_TABLE_PIDS);
    if (pid_count > PROCESS_TABLE_PIDS)
        pid_count = PROCESS_TABLE_PIDS;
    int count = 0;
    for (int i = 0; i < pid_count; ++i) {
        int pid = pids[i];
        // The list may hold the kernel's own task (0) and unused places.
        if (pid <= 0 || pid == self || !process_holds(table, pid, device, hidden))
            continue;
        SerialHolder holder{pid, ""};
        if (!table.command(pid, holder.command, sizeof holder.command) || holder.command[0] == '\0')
            snprintf(holder.command, sizeof holder.command, "?");
        serial_keep_in_order(holders, count < capacity ? count : capacity, capacity, holder, serial_pid_before);
        ++count;
    }
    return count;
}
