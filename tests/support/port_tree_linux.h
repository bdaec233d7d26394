// A host tree in a temporary folder, as Linux shows its serial devices to
// ports/serial_ports.h: /sys/class/tty and /sys/devices with the attributes
// sysfs has, /dev with plain files for the devices, udev's links in
// /dev/serial/by-id, and /proc/<pid> with open files and commands.
#pragma once
#include <cstdint>
#include <string>
#include <sys/types.h>

#include "ports/serial_ports.h"

class PortTree {
public:
    PortTree(); // an empty tree; removed at the test program's end

    // A legacy UART of the sysfs type given (0: unknown, 4: a 16550A).
    void add_uart(const std::string& tty, int type, bool console = false);
    // A USB adapter's port: usb_device names the adapter on its bus ("1-2"),
    // interface its port on an adapter with several.
    void add_usb(const std::string& tty, const std::string& usb_device, int interface, uint16_t vendor_id,
                 uint16_t product_id, const std::string& serial, const std::string& product);
    // A terminal without a device behind it (a virtual console).
    void add_terminal(const std::string& tty);
    void add_by_id(const std::string& link, const std::string& tty);
    // /proc/<pid>: its command, and one open file, target as /proc shows it.
    void add_process(int pid, const std::string& command, const std::string& target);
    void set_mode(const std::string& device, mode_t mode);

    // Users as the devices see them. The devices are ours, in our group; as
    // root they are given to an owner and a group of their own, so that
    // their owner is not root.
    SerialUser stranger() const; // neither the owner nor in the group
    SerialUser member() const;   // in the group, not the owner
    SerialUser owner() const;
    static SerialUser root_user();
    std::string owner_name() const;
    std::string group_name() const;

    const std::string root;

private:
    uid_t owner_uid;
    gid_t owner_gid;
};
