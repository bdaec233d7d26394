/*
 * Builds a small imitation of the parts of /sys, /proc and /dev that describe serial ports, from
 * plain files, folders and relative links under a root folder. The constructor lays the base and a
 * USB root hub, and the add methods hang ports, link names and processes on it. stranger, member,
 * owner and root_user then give users who stand differently to the one owner_uid and owner_gid
 * that the device nodes have. Those nodes are ordinary files, so they show ownership and mode but
 * no line.
 */
#include "tests/support/port_tree_linux.h"

#include <cstdio>
#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/transfer_support.h"

namespace {

const std::string PCI = "/sys/devices/pci0000:00/0000:00:14.0/usb1";

// mkdir's result is not looked at, since parents may exist already; a folder that is really
// missing makes the later fopen or symlink fail.
void make_dirs(const std::string& path)
{
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

void write_file(const std::string& path, const std::string& text)
{
    make_dirs(path.substr(0, path.rfind('/')));
    FILE* file = fopen(path.c_str(), "w");
    if (file == nullptr)
        throw std::runtime_error("cannot write " + path);
    fputs(text.c_str(), file);
    fclose(file);
}

// target is stored as text and need not exist yet. symlink does not replace a link, so adding the
// same tty twice throws.
void link_to(const std::string& target, const std::string& path)
{
    make_dirs(path.substr(0, path.rfind('/')));
    if (symlink(target.c_str(), path.c_str()) != 0)
        throw std::runtime_error("cannot link " + path);
}

// Pads to four lower-case digits and ends the line: 0x403 gives 0403.
std::string hex4(uint16_t value)
{
    char text[8];
    snprintf(text, sizeof text, "%04x\n", value);
    return text;
}

// Ids that no account on a test machine has.
constexpr uid_t ROOTS_OWNER = 4000;
constexpr gid_t ROOTS_GROUP = 4000;

// The tty's class folder under its device, with the links sysfs has.
void add_tty_class(const std::string& root, const std::string& device_dir, const std::string& tty, uid_t uid,
                   gid_t gid)
{
    std::string tty_dir = device_dir + "/tty/" + tty;
    make_dirs(root + tty_dir);
    link_to("../..", root + tty_dir + "/device");
    // substr(4) cuts off /sys, and ../.. climbs back to it from /sys/class/tty: ttyS0 from
    // add_uart gets ../../devices/platform/serial8250/ttyS0/tty/ttyS0.
    link_to("../.." + tty_dir.substr(4), root + "/sys/class/tty/" + tty);
    std::string node = root + "/dev/" + tty;
    write_file(node, "");
    // Giving a file away takes root's rights; for any other account uid is already its own, so
    // chown is skipped.
    if (uid != geteuid() && chown(node.c_str(), uid, gid) != 0)
        throw std::runtime_error("cannot give " + node + " away");
    chmod(node.c_str(), 0660);
}

SerialUser make_user(uid_t uid, gid_t group, bool member)
{
    SerialUser user{};
    user.uid = uid;
    // A group of the user's own that the devices do not have.
    user.gid = group + 1;
    if (member) {
        user.groups[0] = group;
        user.group_count = 1;
    }
    user.self = 1;
    user.ask_host = false;
    return user;
}

} // namespace

// Under root the nodes go to ids other than 0, so that owner() and root_user() stay different
// users; otherwise they belong to the account that runs the tests, which could not give them away.
PortTree::PortTree()
    : root(fixture_dir()), owner_uid(geteuid() == 0 ? ROOTS_OWNER : geteuid()),
      owner_gid(geteuid() == 0 ? ROOTS_GROUP : getegid())
{
    make_dirs(root + "/sys/class/tty");
    make_dirs(root + "/proc");
    write_file(root + PCI + "/idVendor", "1d6b\n"); // the root hub: not the adapter
    write_file(root + PCI + "/idProduct", "0002\n");
    write_file(root + PCI + "/product", "xHCI Host Controller\n");
}

void PortTree::add_uart(const std::string& tty, int type, bool console)
{
    std::string device_dir = "/sys/devices/platform/serial8250/" + tty;
    add_tty_class(root, device_dir, tty, owner_uid, owner_gid);
    std::string class_dir = root + device_dir + "/tty/" + tty;
    write_file(class_dir + "/type", std::to_string(type) + "\n");
    write_file(class_dir + "/console", console ? "Y\n" : "N\n");
}

void PortTree::add_usb(const std::string& tty, const std::string& usb_device, int interface, uint16_t vendor_id,
                       uint16_t product_id, const std::string& serial, const std::string& product)
{
    std::string adapter = PCI + "/" + usb_device;
    write_file(root + adapter + "/idVendor", hex4(vendor_id));
    write_file(root + adapter + "/idProduct", hex4(product_id));
    if (!serial.empty())
        write_file(root + adapter + "/serial", serial + "\n");
    if (!product.empty())
        write_file(root + adapter + "/product", product + "\n");
    // Device 1-2, interface 0 and ttyUSB0 give 1-2/1-2:1.0/ttyUSB0 under the hub; ttyACM0 gives
    // 1-2/1-2:1.0.
    std::string port = adapter + "/" + usb_device + ":1." + std::to_string(interface);
    // A usb-serial driver's port stands between the interface and the tty;
    // an ACM tty hangs on the interface itself.
    if (tty.rfind("ttyUSB", 0) == 0)
        port += "/" + tty;
    write_file(root + port + "/uevent", "");
    add_tty_class(root, port, tty, owner_uid, owner_gid);
}

// A terminal gets no device link, no type file and no node in /dev, unlike a port from add_uart.
void PortTree::add_terminal(const std::string& tty)
{
    make_dirs(root + "/sys/devices/virtual/tty/" + tty);
    link_to("../../devices/virtual/tty/" + tty, root + "/sys/class/tty/" + tty);
}

void PortTree::add_by_id(const std::string& link, const std::string& tty)
{
    link_to("../../" + tty, root + "/dev/serial/by-id/" + link);
}

void PortTree::add_process(int pid, const std::string& command, const std::string& target)
{
    std::string dir = root + "/proc/" + std::to_string(pid);
    write_file(dir + "/comm", command + "\n");
    // Several files of one process: the next number.
    int fd = 0;
    struct stat status;
    // lstat sees the link itself; with stat, a link whose target is absent would look like a free
    // number and symlink would then fail.
    while (lstat((dir + "/fd/" + std::to_string(fd)).c_str(), &status) == 0)
        ++fd;
    link_to(target, dir + "/fd/" + std::to_string(fd));
}

void PortTree::set_mode(const std::string& device, mode_t mode)
{
    chmod((root + device).c_str(), mode);
}

SerialUser PortTree::stranger() const
{
    return make_user(owner_uid + 1, owner_gid, false);
}

// Differs from stranger() only in the supplementary group, which is the one the devices have.
SerialUser PortTree::member() const
{
    return make_user(owner_uid + 1, owner_gid, true);
}

SerialUser PortTree::owner() const
{
    return make_user(owner_uid, owner_gid, false);
}

SerialUser PortTree::root_user()
{
    return make_user(0, 0, false);
}

std::string PortTree::owner_name() const
{
    const struct passwd* owner = getpwuid(owner_uid);
    // An id without an account is shown as its number.
    return owner ? owner->pw_name : std::to_string(owner_uid);
}

std::string PortTree::group_name() const
{
    const struct group* group = getgrgid(owner_gid);
    return group ? group->gr_name : std::to_string(owner_gid);
}
