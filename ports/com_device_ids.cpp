#include "ports/com_device_ids.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

char upper(char c)
{
    return static_cast<char>(toupper(static_cast<unsigned char>(c)));
}

bool starts_with_ignoring_case(const char* text, const char* prefix)
{
    for (; *prefix; ++text, ++prefix)
        if (upper(*text) != upper(*prefix))
            return false;
    return true;
}

bool ends_field(char c)
{
    return c == '\0' || c == '&' || c == '+' || c == '\\';
}

// The digits hexadecimal digits after key ("VID_") where key opens a field
// of id; false when no field does.
bool field_hex(const char* id, const char* key, int digits_wanted, uint16_t* value)
{
    for (const char* at = id; *at; ++at) {
        if (at != id && !ends_field(at[-1]))
            continue;
        if (!starts_with_ignoring_case(at, key))
            continue;
        const char* digits = at + strlen(key);
        unsigned result = 0;
        int count = 0;
        for (; count < digits_wanted && isxdigit(static_cast<unsigned char>(digits[count])); ++count) {
            char c = upper(digits[count]);
            result = result * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'A' + 10);
        }
        if (count == digits_wanted && ends_field(digits[count])) {
            *value = static_cast<uint16_t>(result);
            return true;
        }
    }
    return false;
}

bool usb_ids(const char* id, uint16_t* vendor_id, uint16_t* product_id)
{
    uint16_t vendor = 0;
    uint16_t product = 0;
    if (!field_hex(id, "VID_", 4, &vendor) || !field_hex(id, "PID_", 4, &product))
        return false;
    *vendor_id = vendor;
    *product_id = product;
    return true;
}

// The enumerator, the ID's first part, is name.
bool enumerated_by(const char* id, const char* name)
{
    size_t length = strlen(name);
    return starts_with_ignoring_case(id, name) && id[length] == '\\';
}

// A USB device's own node, not one of its interfaces ("&MI_00").
bool usb_device_node(const char* id)
{
    uint16_t interface_number = 0;
    return enumerated_by(id, "USB") && !field_hex(id, "MI_", 2, &interface_number);
}

// The adapter's USB device node: its instance's last part is the serial
// number, unless Windows made one up for a device without (those hold '&').
bool usb_device_serial(const char* id, uint16_t vendor_id, uint16_t product_id, char* serial, size_t size)
{
    uint16_t vendor = 0;
    uint16_t product = 0;
    if (!usb_device_node(id) || !usb_ids(id, &vendor, &product) || vendor != vendor_id || product != product_id)
        return false;
    const char* last = strrchr(id, '\\');
    if (last == nullptr || last[1] == '\0' || strchr(last, '&') != nullptr || strlen(last + 1) >= size)
        return false;
    snprintf(serial, size, "%s", last + 1);
    return true;
}

// FTDI's driver names its port VID+PID+SERIAL with the port's letter (A,
// B, ...) added to the adapter's serial number.
bool ftdi_serial(const char* id, char* serial, size_t size)
{
    if (!enumerated_by(id, "FTDIBUS"))
        return false;
    const char* start = id + strlen("FTDIBUS\\");
    const char* end = strchr(start, '\\');
    size_t length = end ? static_cast<size_t>(end - start) : strlen(start);
    const char* field = start;
    for (int plus = 0; plus < 2; ++plus) {
        const char* next = static_cast<const char*>(memchr(field, '+', length - static_cast<size_t>(field - start)));
        if (next == nullptr)
            return false;
        field = next + 1;
    }
    size_t field_length = length - static_cast<size_t>(field - start);
    if (field_length < 2 || field_length - 1 >= size || memchr(field, '&', field_length) != nullptr)
        return false;
    memcpy(serial, field, field_length - 1);
    serial[field_length - 1] = '\0';
    return true;
}

} // namespace

void com_device_ids_parse(const char* instance_id, const char* hardware_ids, const char* parent_id,
                          ComDeviceIds* ids)
{
    *ids = ComDeviceIds{};
    ids->bluetooth = enumerated_by(instance_id, "BTHENUM");
    ids->usb = usb_ids(instance_id, &ids->vendor_id, &ids->product_id);
    for (const char* id = hardware_ids; !ids->usb && *id; id += strlen(id) + 1)
        ids->usb = usb_ids(id, &ids->vendor_id, &ids->product_id);
    if (!ids->usb)
        return;
    // The port's own node when it is the USB device, else the device it is
    // part of (it is an interface, or FTDI's port): never a hub above it.
    const char* device = usb_device_node(instance_id) ? instance_id : parent_id;
    if (!usb_device_serial(device, ids->vendor_id, ids->product_id, ids->serial, sizeof ids->serial))
        ftdi_serial(instance_id, ids->serial, sizeof ids->serial);
}

int com_port_number(const char* name)
{
    if (starts_with_ignoring_case(name, "\\\\.\\") || starts_with_ignoring_case(name, "\\\\?\\"))
        name += 4;
    if (!starts_with_ignoring_case(name, "COM") || name[3] == '\0')
        return 0;
    int number = 0;
    for (const char* at = name + 3; *at; ++at) {
        if (!isdigit(static_cast<unsigned char>(*at)) || number > 9999)
            return 0;
        number = number * 10 + (*at - '0');
    }
    return number;
}

namespace {

bool blank(char c)
{
    return c == ' ' || c == '\t';
}

// A COM port's name as users type it: blanks around it, a colon after it
// (as mode prints "COM3:") and zeros before its number ("COM03"). Written
// to tidy without them, prefix and spelling kept ("com3"); false, with
// tidy untouched, for anything else and for COM0.
bool tidy_com_name(const char* name, char* tidy, size_t size)
{
    while (blank(*name))
        ++name;
    size_t prefix = starts_with_ignoring_case(name, "\\\\.\\") || starts_with_ignoring_case(name, "\\\\?\\") ? 4 : 0;
    if (!starts_with_ignoring_case(name + prefix, "COM"))
        return false;
    const char* digits = name + prefix + 3;
    const char* end = digits;
    while (isdigit(static_cast<unsigned char>(*end)))
        ++end;
    const char* rest = end;
    if (*rest == ':')
        ++rest;
    while (blank(*rest))
        ++rest;
    while (digits + 1 < end && *digits == '0')
        ++digits;
    if (end == digits || *rest != '\0' || (end - digits == 1 && *digits == '0') || end - digits > 4)
        return false;
    snprintf(tidy, size, "%.*s%.*s", static_cast<int>(prefix + 3), name, static_cast<int>(end - digits), digits);
    return true;
}

} // namespace

void com_device_path(const char* name, char* path, size_t size)
{
    char tidy[32];
    if (tidy_com_name(name, tidy, sizeof tidy))
        name = tidy;
    if (starts_with_ignoring_case(name, "\\\\.\\") || starts_with_ignoring_case(name, "\\\\?\\"))
        snprintf(path, size, "%s", name);
    else
        snprintf(path, size, "\\\\.\\%s", name);
}
