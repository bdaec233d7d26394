// What Linux and macOS share of their serial devices: the user, and whether
// the user may take a device, from its owner, group and mode as the kernel
// judges an open (the host adds its own judgement, and who holds it).
#include "ports/serial_ports_posix.h"

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// The length of root's own real path, to take off the real paths under it.
size_t root_prefix_length(const char* root)
{
    char real[PATH_MAX];
    if (strcmp(root, "/") == 0 || realpath(root, real) == nullptr)
        return 0;
    return strlen(real);
}

bool in_groups(uint32_t gid, const SerialUser& user)
{
    if (gid == user.gid)
        return true;
    for (int i = 0; i < user.group_count; ++i)
        if (user.groups[i] == gid)
            return true;
    return false;
}

// As the kernel judges an open for reading and writing: the owner's bits
// for the owner, the group's for its members, the others' for the rest.
bool mode_lets_use(const struct stat& status, const SerialUser& user)
{
    if (user.uid == 0)
        return true;
    mode_t both;
    if (status.st_uid == user.uid)
        both = S_IRUSR | S_IWUSR;
    else if (in_groups(status.st_gid, user))
        both = S_IRGRP | S_IWGRP;
    else
        both = S_IROTH | S_IWOTH;
    return (status.st_mode & both) == both;
}

void name_owner_and_group(const struct stat& status, SerialStatus* out)
{
    const struct passwd* owner = getpwuid(status.st_uid);
    if (owner)
        snprintf(out->owner, sizeof out->owner, "%s", owner->pw_name);
    else
        snprintf(out->owner, sizeof out->owner, "%u", static_cast<unsigned>(status.st_uid));
    const struct group* group = getgrgid(status.st_gid);
    if (group)
        snprintf(out->group, sizeof out->group, "%s", group->gr_name);
    else
        snprintf(out->group, sizeof out->group, "%u", static_cast<unsigned>(status.st_gid));
    out->group_may_use = (status.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
}

// The device that path stands for (without the root), its path under root
// (both PATH_MAX) and its status; false when there is no such device.
bool stat_device(const char* root, const char* path, char* device, char* full, struct stat* status)
{
    return serial_device_of(root, path, device, PATH_MAX) && serial_path_under_root(root, device, full, PATH_MAX) &&
           stat(full, status) == 0;
}

// dev_t is signed on macOS.
uint64_t device_id(const struct stat& status)
{
    return static_cast<uint64_t>(status.st_rdev);
}

void add_terminal(SerialUser* user, uint64_t rdev)
{
    constexpr int room = sizeof user->terminals / sizeof user->terminals[0];
    for (int i = 0; i < user->terminal_count; ++i)
        if (user->terminals[i] == rdev)
            return;
    if (user->terminal_count < room)
        user->terminals[user->terminal_count++] = rdev;
}

void add_terminal_at(SerialUser* user, int fd)
{
    struct stat status;
    if (isatty(fd) && fstat(fd, &status) == 0 && S_ISCHR(status.st_mode))
        add_terminal(user, device_id(status));
}

// The device number of the character device at path, or false.
bool device_number(const char* path, uint64_t* rdev)
{
    struct stat status;
    if (stat(path, &status) != 0 || !S_ISCHR(status.st_mode))
        return false;
    *rdev = device_id(status);
    return true;
}

int64_t monotonic_ns()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

} // namespace

int64_t (*serial_holders_clock_ns)() = monotonic_ns;

SerialUser serial_user_of_this_process()
{
    SerialUser user{};
    user.uid = geteuid();
    user.gid = getegid();
    gid_t groups[SERIAL_USER_GROUPS];
    int count = getgroups(SERIAL_USER_GROUPS, groups);
    for (int i = 0; i < count; ++i)
        user.groups[i] = groups[i];
    user.group_count = count > 0 ? count : 0;
    user.self = getpid();
    user.ask_host = true;
    // /dev/tty is whichever terminal controls the process; it is opened
    // only to learn which one that is (no settings change, and no signal
    // comes of an open, even in the background).
    uint64_t rdev = 0;
    if (device_number("/dev/tty", &rdev))
        add_terminal(&user, rdev);
    int controlling = open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (controlling >= 0) {
        add_terminal_at(&user, controlling);
        close(controlling);
    }
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        add_terminal_at(&user, fd);
    return user;
}

const char* serial_listing_note(const SerialUser& user)
{
    if (user.uid == 0)
        return nullptr;
    return "(Only root sees which programs of other users hold a device: sudo dumputil-ports.)";
}

bool serial_device_of(const char* root, const char* path, char* device, size_t size)
{
    char full[PATH_MAX];
    char real[PATH_MAX];
    if (!serial_path_under_root(root, path, full, sizeof full) || realpath(full, real) == nullptr)
        return false;
    return serial_path_fits(snprintf(device, size, "%s", real + root_prefix_length(root)), size);
}

SerialAccess serial_kind_of(const char* root, const char* path, const SerialUser& user)
{
    // A fixture tree's devices are plain files: kinds are the real root's.
    if (strcmp(root, "/") != 0)
        return SERIAL_OK;
    struct stat status;
    if (stat(path, &status) != 0)
        return SERIAL_OK;
    // /dev/ptmx opens a new pseudo-terminal's master each time: no line
    // that anything is attached to.
    uint64_t multiplexer = 0;
    if (!S_ISCHR(status.st_mode) || !serial_host_may_be_terminal(device_id(status)) ||
        (device_number("/dev/ptmx", &multiplexer) && device_id(status) == multiplexer))
        return SERIAL_NOT_SERIAL;
    for (int i = 0; i < user.terminal_count; ++i)
        if (user.terminals[i] == device_id(status))
            return SERIAL_OWN_TERMINAL;
    return SERIAL_OK;
}

void serial_status_of(const char* root, const char* path, const SerialUser& user, SerialStatus* out)
{
    *out = SerialStatus{};
    char device[PATH_MAX];
    char full[PATH_MAX];
    struct stat status;
    if (!stat_device(root, path, device, full, &status)) {
        out->access = SERIAL_MISSING;
        return;
    }
    name_owner_and_group(status, out);
    out->access = serial_kind_of(root, full, user);
    if (out->access != SERIAL_OK)
        return;
    out->access = serial_host_access(root, device);
    if (out->access != SERIAL_OK)
        return;
    // Access control lists (a desktop's seat) may grant what the mode does not.
    if (!mode_lets_use(status, user) && !(user.ask_host && faccessat(AT_FDCWD, full, R_OK | W_OK, AT_EACCESS) == 0)) {
        out->access = SERIAL_DENIED;
        return;
    }
    out->holder_count =
        serial_holders_of(root, device, user.self, out->holders, SERIAL_HOLDERS, &out->holders_unseen);
    out->access = out->holder_count > 0 ? SERIAL_IN_USE : SERIAL_OK;
}

bool serial_owner_of(const char* root, const char* path, SerialStatus* out)
{
    *out = SerialStatus{};
    char device[PATH_MAX];
    char full[PATH_MAX];
    struct stat status;
    if (!stat_device(root, path, device, full, &status))
        return false;
    name_owner_and_group(status, out);
    return true;
}
