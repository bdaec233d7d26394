// The serial devices as Linux shows them: sysfs (/sys/class/tty) for the
// devices and their USB adapters, udev's links in /dev/serial/by-id for
// their stable names, /proc/<pid>/fd for the programs that hold them. No
// device is opened.
#include "ports/serial_order.h"
#include "ports/serial_ports_posix.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr const char TTY_CLASS[] = "/sys/class/tty";
constexpr const char SYS_DEVICES[] = "/sys/devices";
constexpr const char BY_ID[] = "/dev/serial/by-id";
// From a tty's device up to its USB device: the usb-serial port and the
// interface lie between them.
constexpr int USB_LEVELS_UP = 6;

// Where the link name in dir leads; false when it is no link. readlink,
// not stat: a stat could wait on a hung network file.
bool read_link_in(const char* dir, const char* name, char* target, size_t size)
{
    char link[PATH_MAX];
    if (!serial_path_join(dir, name, link, sizeof link))
        return false;
    ssize_t n = readlink(link, target, size - 1);
    if (n < 0)
        return false;
    target[n] = '\0';
    return true;
}

// The first line of a file, without its line break.
bool read_first_line(const char* path, char* text, size_t size)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ssize_t n = read(fd, text, size - 1);
    close(fd);
    if (n < 0)
        return false;
    text[n] = '\0';
    text[strcspn(text, "\n")] = '\0';
    return true;
}

bool read_attribute(const char* dir, const char* name, char* text, size_t size)
{
    char path[PATH_MAX];
    return serial_path_join(dir, name, path, sizeof path) && read_first_line(path, text, size);
}

bool read_hex_attribute(const char* dir, const char* name, uint16_t* value)
{
    char text[16];
    if (!read_attribute(dir, name, text, sizeof text))
        return false;
    char* end = nullptr;
    unsigned long parsed = strtoul(text, &end, 16);
    if (end == text || parsed > 0xFFFF)
        return false;
    *value = static_cast<uint16_t>(parsed);
    return true;
}

// Up from the tty's device to the first folder with a USB vendor: the USB
// device, whose attributes name the adapter.
void read_usb_adapter(const char* root, const char* tty_dir, SerialPort* port)
{
    char link[PATH_MAX];
    char dir[PATH_MAX];
    char devices[PATH_MAX];
    char real_devices[PATH_MAX];
    if (!serial_path_join(tty_dir, "device", link, sizeof link) ||
        !serial_path_under_root(root, SYS_DEVICES, devices, sizeof devices) || realpath(link, dir) == nullptr ||
        realpath(devices, real_devices) == nullptr)
        return;
    size_t floor = strlen(real_devices);
    for (int level = 0; level < USB_LEVELS_UP; ++level) {
        if (strncmp(dir, real_devices, floor) != 0 || strlen(dir) <= floor)
            return;
        uint16_t vendor_id = 0;
        uint16_t product_id = 0;
        if (read_hex_attribute(dir, "idVendor", &vendor_id) && read_hex_attribute(dir, "idProduct", &product_id)) {
            port->usb = true;
            port->vendor_id = vendor_id;
            port->product_id = product_id;
            read_attribute(dir, "serial", port->serial, sizeof port->serial);
            read_attribute(dir, "product", port->product, sizeof port->product);
            return;
        }
        *strrchr(dir, '/') = '\0';
    }
}

// udev's stable name: the link in /dev/serial/by-id that leads to the
// device (the first by name, should there be several).
void read_by_id(const char* root, SerialPort* port)
{
    char dir_path[PATH_MAX];
    if (!serial_path_under_root(root, BY_ID, dir_path, sizeof dir_path))
        return;
    DIR* dir = opendir(dir_path);
    if (dir == nullptr)
        return;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        char target[PATH_MAX];
        if (!read_link_in(dir_path, entry->d_name, target, sizeof target))
            continue;
        const char* slash = strrchr(target, '/');
        const char* leads_to = slash ? slash + 1 : target;
        if (strcmp(leads_to, port->name) != 0)
            continue;
        char name[SERIAL_PATH_SIZE];
        if (!serial_path_join(BY_ID, entry->d_name, name, sizeof name))
            continue;
        if (port->by_id[0] == '\0' || strcmp(name, port->by_id) < 0)
            memcpy(port->by_id, name, sizeof name);
    }
    closedir(dir);
}

// The class folder (under root) of a device named as the host names it.
bool tty_class_dir(const char* root, const char* device, char* tty_dir, size_t size)
{
    const char* slash = strrchr(device, '/');
    char class_dir[PATH_MAX];
    return serial_path_under_root(root, TTY_CLASS, class_dir, sizeof class_dir) &&
           serial_path_join(class_dir, slash ? slash + 1 : device, tty_dir, size);
}

bool console_writes_to(const char* tty_dir)
{
    char console[8];
    return read_attribute(tty_dir, "console", console, sizeof console) && strcmp(console, "Y") == 0;
}

// A legacy UART that the kernel registered without finding one: sysfs
// reports its type as 0 (unknown).
bool uart_type_unknown(const char* root, const char* device)
{
    char tty_dir[PATH_MAX];
    char type[16];
    return tty_class_dir(root, device, tty_dir, sizeof tty_dir) &&
           read_attribute(tty_dir, "type", type, sizeof type) && strcmp(type, "0") == 0;
}

bool all_digits(const char* text)
{
    if (*text == '\0')
        return false;
    for (; *text; ++text)
        if (!isdigit(static_cast<unsigned char>(*text)))
            return false;
    return true;
}

// The device that a look for holders looks for: its name as the host
// names it, and its identity, which another name for it shares.
struct Wanted {
    const char* root;
    const char* device;
    bool identified;
    struct stat status;
};

// An open file whose link does not start at the root is no file of the
// file system: a socket, a pipe, an anonymous inode (eventfd, epoll...).
// Only a link in /dev is compared by identity: devices live there, and a
// stat elsewhere could wait on a hung network file.
bool link_is_device(const Wanted& wanted, const char* target)
{
    if (target[0] != '/')
        return false;
    if (strcmp(target, wanted.device) == 0)
        return true;
    if (!wanted.identified || strncmp(target, "/dev/", 5) != 0)
        return false;
    char full[PATH_MAX];
    struct stat status;
    if (!serial_path_under_root(wanted.root, target, full, sizeof full) || stat(full, &status) != 0)
        return false;
    if (S_ISCHR(wanted.status.st_mode))
        return S_ISCHR(status.st_mode) && status.st_rdev == wanted.status.st_rdev;
    return status.st_dev == wanted.status.st_dev && status.st_ino == wanted.status.st_ino;
}

// Whether one of the process's open files is the device; *hidden when the
// host does not show them to this user.
// Each process's descriptors are looked at through the /proc folder opened
// once: a name relative to it costs one step of path lookup where a whole
// path costs a walk from the root, and a scan reads a link for every open
// file of every process.
bool process_holds(int proc_fd, const char* pid_name, const Wanted& wanted, int64_t stop_ns, bool* hidden,
                   bool* cut)
{
    char fd_dir[64];
    if (snprintf(fd_dir, sizeof fd_dir, "%s/fd", pid_name) >= static_cast<int>(sizeof fd_dir))
        return false;
    // Another user's open files are hidden from an ordinary user.
    int fds = openat(proc_fd, fd_dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0) {
        *hidden = *hidden || errno == EACCES || errno == EPERM;
        return false;
    }
    bool holds = false;
    alignas(8) static char entries[8192];
    for (;;) {
        ssize_t n = getdents64(fds, entries, sizeof entries);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n && !holds;) {
            const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(entries + at);
            at += entry->d_reclen;
            if (entry->d_name[0] == '.')
                continue;
            char target[PATH_MAX];
            ssize_t length = readlinkat(fds, entry->d_name, target, sizeof target - 1);
            if (length < 0)
                continue;
            target[length] = '\0';
            holds = link_is_device(wanted, target);
        }
        // /proc lists a process's descriptors in as few reads as its
        // buffer allows: a read that left room for more was the last.
        if (holds || static_cast<size_t>(n) + sizeof(struct dirent64) + NAME_MAX < sizeof entries)
            break;
        // A process with a great many open files is cut short too.
        if (serial_holders_clock_ns() >= stop_ns) {
            *cut = true;
            break;
        }
    }
    close(fds);
    return holds;
}

} // namespace

int serial_ports_list(const char* root, SerialPort* ports, int capacity)
{
    char class_dir[PATH_MAX];
    if (!serial_path_under_root(root, TTY_CLASS, class_dir, sizeof class_dir))
        return 0;
    DIR* dir = opendir(class_dir);
    if (dir == nullptr)
        return 0;
    int count = 0;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.' || strlen(entry->d_name) >= SERIAL_NAME_SIZE)
            continue;
        // Consoles, ptmx and the virtual terminals have no device behind them.
        char tty_dir[PATH_MAX];
        char link[PATH_MAX];
        struct stat status;
        if (!serial_path_join(class_dir, entry->d_name, tty_dir, sizeof tty_dir) ||
            !serial_path_join(tty_dir, "device", link, sizeof link) || lstat(link, &status) != 0)
            continue;
        SerialPort port{};
        snprintf(port.name, sizeof port.name, "%s", entry->d_name);
        snprintf(port.device, sizeof port.device, "/dev/%s", entry->d_name);
        int kept = std::min(count, capacity);
        ++count;
        // Only the ports that are kept are read further.
        if (!serial_keeps(ports, kept, capacity, port, serial_name_before))
            continue;
        port.console = console_writes_to(tty_dir);
        read_usb_adapter(root, tty_dir, &port);
        read_by_id(root, &port);
        serial_keep_in_order(ports, kept, capacity, port, serial_name_before);
    }
    closedir(dir);
    return count;
}

// Only a device in /dev is a tty of the class folder: a file elsewhere
// named ttyS0 is not.
bool serial_console_on(const char* root, const char* path)
{
    char device[PATH_MAX];
    char tty_dir[PATH_MAX];
    return serial_device_of(root, path, device, sizeof device) && strncmp(device, "/dev/", 5) == 0 &&
           tty_class_dir(root, device, tty_dir, sizeof tty_dir) && console_writes_to(tty_dir);
}

int serial_holders_of(const char* root, const char* path, int self, SerialHolder* holders, int capacity,
                      unsigned* unseen)
{
    unsigned not_seen = 0;
    if (unseen == nullptr)
        unseen = &not_seen;
    *unseen = 0;
    char device[PATH_MAX];
    if (!serial_device_of(root, path, device, sizeof device))
        return 0;
    Wanted wanted{root, device, false, {}};
    char full[PATH_MAX];
    wanted.identified = serial_path_under_root(root, device, full, sizeof full) && stat(full, &wanted.status) == 0;
    char proc_dir[PATH_MAX];
    DIR* proc = nullptr;
    if (serial_path_under_root(root, "/proc", proc_dir, sizeof proc_dir))
        proc = opendir(proc_dir);
    if (proc == nullptr) {
        *unseen = SERIAL_UNSEEN_NO_PROC;
        return 0;
    }
    int64_t stop_ns = serial_holders_clock_ns() + SERIAL_HOLDERS_BUDGET_NS;
    bool hidden = false;
    bool cut = false;
    // /proc mounted to hide other users' processes (hidepid) does not list
    // the first process, which is root's.
    bool first_listed = false;
    int count = 0;
    while (struct dirent* entry = readdir(proc)) {
        if (!all_digits(entry->d_name))
            continue;
        int pid = atoi(entry->d_name);
        first_listed = first_listed || pid == 1;
        if (cut || serial_holders_clock_ns() >= stop_ns) {
            cut = true;
            // Only to know whether the first process is listed.
            if (first_listed)
                break;
            continue;
        }
        if (pid == self || !process_holds(dirfd(proc), entry->d_name, wanted, stop_ns, &hidden, &cut))
            continue;
        char process_dir[PATH_MAX];
        if (!serial_path_join(proc_dir, entry->d_name, process_dir, sizeof process_dir))
            continue;
        SerialHolder holder{pid, ""};
        if (!read_attribute(process_dir, "comm", holder.command, sizeof holder.command))
            snprintf(holder.command, sizeof holder.command, "?");
        serial_keep_in_order(holders, std::min(count, capacity), capacity, holder, serial_pid_before);
        ++count;
    }
    closedir(proc);
    if (hidden || !first_listed)
        *unseen |= SERIAL_UNSEEN_HIDDEN;
    if (cut)
        *unseen |= SERIAL_UNSEEN_CUT;
    return count;
}

const char SERIAL_USB_NUMBERS_SEEN[] = "as lsusb prints them";

// A character device that sysfs files under another class (mem, input,
// sound...) is none; pseudo-terminals' slaves are not in sysfs at all.
bool serial_host_may_be_terminal(uint64_t rdev)
{
    char link[64];
    snprintf(link, sizeof link, "/sys/dev/char/%u:%u/subsystem", major(rdev), minor(rdev));
    char target[PATH_MAX];
    ssize_t length = readlink(link, target, sizeof target - 1);
    if (length < 0)
        return true;
    target[length] = '\0';
    const char* slash = strrchr(target, '/');
    return strcmp(slash ? slash + 1 : target, "tty") == 0;
}

SerialAccess serial_host_access(const char* root, const char* device)
{
    return uart_type_unknown(root, device) ? SERIAL_NO_HARDWARE : SERIAL_OK;
}

void com_choice_of(int com, ComChoice* choice)
{
    char uart[32];
    snprintf(uart, sizeof uart, "/dev/ttyS%d", com - 1);
    com_choice_from(com, uart, choice);
}
