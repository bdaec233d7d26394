// The serial devices as macOS shows them: IOKit's registry for the ports
// and the USB adapters or Bluetooth links behind them (serial_registry.h
// walks it), libproc for the programs that hold them
// (process_table_macos.cpp). No device is opened. The registry has no
// root: the tests walk a made-up one through the same table.
#include "ports/apple_frameworks_macos.h"
#include "ports/serial_ports_posix.h"
#include "ports/serial_registry.h"

namespace {

// Deeper than a port's way up to its USB device or Bluetooth link.
constexpr int PARENT_LEVELS = 16;

io_iterator_t walk = 0;
io_object_t current = 0;

SerialService next_service()
{
    if (current != 0)
        IOObjectRelease(current);
    current = 0;
    // IOServiceGetMatchingServices takes the matching dictionary over.
    if (walk == 0 &&
        IOServiceGetMatchingServices(MACH_PORT_NULL, IOServiceMatching(kIOSerialBSDServiceValue), &walk) != KERN_SUCCESS)
        walk = 0;
    if (walk == 0)
        return 0;
    current = IOIteratorNext(walk);
    if (current == 0) {
        IOObjectRelease(walk);
        walk = 0;
    }
    return current;
}

// value (released here) as text, when it is a string that fits.
bool string_value(CFTypeRef value, char* text, size_t size)
{
    if (value == nullptr)
        return false;
    bool known = CFGetTypeID(value) == CFStringGetTypeID() &&
                 CFStringGetCString(static_cast<CFStringRef>(value), text, static_cast<CFIndex>(size),
                                    kCFStringEncodingUTF8);
    CFRelease(value);
    return known;
}

CFTypeRef property(SerialService service, const char* key, bool from_parents)
{
    CFStringRef name = CFStringCreateWithCString(kCFAllocatorDefault, key, kCFStringEncodingUTF8);
    if (name == nullptr)
        return nullptr;
    CFTypeRef value =
        from_parents ? IORegistryEntrySearchCFProperty(service, kIOServicePlane, name, kCFAllocatorDefault,
                                                       kIORegistryIterateRecursively | kIORegistryIterateParents)
                     : IORegistryEntryCreateCFProperty(service, name, kCFAllocatorDefault, 0);
    CFRelease(name);
    return value;
}

bool own_text(SerialService service, const char* key, char* text, size_t size)
{
    return string_value(property(service, key, false), text, size);
}

bool parent_text(SerialService service, const char* key, char* text, size_t size)
{
    return string_value(property(service, key, true), text, size);
}

bool parent_number(SerialService service, const char* key, uint32_t* value)
{
    CFTypeRef number = property(service, key, true);
    if (number == nullptr)
        return false;
    int32_t read = 0;
    bool known = CFGetTypeID(number) == CFNumberGetTypeID() &&
                 CFNumberGetValue(static_cast<CFNumberRef>(number), kCFNumberSInt32Type, &read) && read >= 0;
    CFRelease(number);
    *value = static_cast<uint32_t>(read);
    return known;
}

bool under_class(SerialService service, const char* class_name)
{
    io_registry_entry_t entry = service;
    bool found = false;
    for (int level = 0; level < PARENT_LEVELS && !found; ++level) {
        found = IOObjectConformsTo(entry, class_name);
        io_registry_entry_t parent = 0;
        kern_return_t result = IORegistryEntryGetParentEntry(entry, kIOServicePlane, &parent);
        if (entry != service)
            IOObjectRelease(entry);
        if (result != KERN_SUCCESS) {
            entry = service;
            break;
        }
        entry = parent;
    }
    if (entry != service)
        IOObjectRelease(entry);
    return found;
}

const SerialRegistry registry = {next_service, own_text, parent_text, parent_number, under_class};

} // namespace

int serial_ports_list(const char*, SerialPort* ports, int capacity)
{
    return serial_registry_list(registry, ports, capacity);
}

SerialAccess serial_host_access(const char*, const char* device)
{
    return serial_registry_bluetooth(registry, device) ? SERIAL_NOT_OPENED : SERIAL_OK;
}

// Without an open macOS does not tell which devices are terminals.
bool serial_host_may_be_terminal(uint64_t)
{
    return true;
}

// macOS writes no kernel console to a serial line.
bool serial_console_on(const char*, const char*)
{
    return false;
}

const char SERIAL_USB_NUMBERS_SEEN[] = "as dumputil-ports lists them";

// No serial device is every Mac's: COMn is only what DUMPUTIL_COMn names.
void com_choice_of(int com, ComChoice* choice)
{
    com_choice_from(com, "", choice);
}
