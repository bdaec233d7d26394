// What every host shares of its serial devices' names: the usb: names and
// their resolution over the host's list, and the texts that name a device.
#include "ports/serial_ports.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char USB_PREFIX[] = "usb:";
// Enough for a desk full of adapters and a PC's legacy UARTs.
constexpr int RESOLVE_CAPACITY = 64;

// One to four hexadecimal digits up to the next ':' or the end.
const char* parse_hex16(const char* text, uint16_t* value)
{
    unsigned result = 0;
    int digits = 0;
    for (; isxdigit(static_cast<unsigned char>(*text)); ++text, ++digits) {
        if (digits == 4)
            return nullptr;
        char c = static_cast<char>(tolower(static_cast<unsigned char>(*text)));
        result = result * 16 + static_cast<unsigned>(c <= '9' ? c - '0' : c - 'a' + 10);
    }
    if (digits == 0 || (*text != '\0' && *text != ':'))
        return nullptr;
    *value = static_cast<uint16_t>(result);
    return text;
}

__attribute__((format(printf, 3, 4))) void append(char* text, size_t size, const char* format, ...)
{
    size_t used = strlen(text);
    if (used + 1 >= size)
        return;
    va_list args;
    va_start(args, format);
    vsnprintf(text + used, size - used, format, args);
    va_end(args);
}

bool same_ignoring_case(const char* a, const char* b, size_t length)
{
    for (size_t i = 0; i < length; ++i) {
        if (tolower(static_cast<unsigned char>(a[i])) != tolower(static_cast<unsigned char>(b[i])))
            return false;
        if (a[i] == '\0')
            return true;
    }
    return true;
}

} // namespace

bool usb_name_given(const char* text)
{
    return same_ignoring_case(text, USB_PREFIX, sizeof USB_PREFIX - 1);
}

bool usb_name_parse(const char* text, UsbName* name)
{
    if (!usb_name_given(text))
        return false;
    UsbName parsed{};
    const char* at = parse_hex16(text + sizeof USB_PREFIX - 1, &parsed.vendor_id);
    if (at == nullptr || *at != ':')
        return false;
    at = parse_hex16(at + 1, &parsed.product_id);
    if (at == nullptr)
        return false;
    if (*at == ':') {
        ++at;
        size_t length = strlen(at);
        if (length == 0 || length >= sizeof parsed.serial)
            return false;
        memcpy(parsed.serial, at, length + 1);
    }
    *name = parsed;
    return true;
}

bool usb_name_matches(const UsbName& name, const SerialPort& port)
{
    return port.usb && port.vendor_id == name.vendor_id && port.product_id == name.product_id &&
           (name.serial[0] == '\0' || same_ignoring_case(name.serial, port.serial, sizeof port.serial));
}

bool usb_name_resolve(const char* root, const char* text, char* device, size_t device_size, char* reason,
                      size_t reason_size)
{
    UsbName name;
    if (!usb_name_parse(text, &name)) {
        snprintf(reason, reason_size,
                 "not a USB name: write usb:VID:PID or usb:VID:PID:SERIAL, the numbers in hexadecimal %s",
                 SERIAL_USB_NUMBERS_SEEN);
        return false;
    }
    static SerialPort ports[RESOLVE_CAPACITY];
    int count = serial_ports_list(root, ports, RESOLVE_CAPACITY);
    if (count > RESOLVE_CAPACITY)
        count = RESOLVE_CAPACITY;
    return usb_name_resolve_among(name, ports, count, device, device_size, reason, reason_size);
}

bool usb_name_resolve_among(const UsbName& name, const SerialPort* ports, int count, char* device, size_t device_size,
                            char* reason, size_t reason_size)
{
    int matches = 0;
    int first = -1;
    bool one_serial = true; // every match has the first's serial number
    for (int i = 0; i < count; ++i) {
        if (!usb_name_matches(name, ports[i]))
            continue;
        if (first < 0)
            first = i;
        else if (strcmp(ports[i].serial, ports[first].serial) != 0)
            one_serial = false;
        ++matches;
    }
    if (matches == 1) {
        snprintf(device, device_size, "%s", ports[first].device);
        return true;
    }
    if (matches == 0)
        snprintf(reason, reason_size, "no such USB serial adapter is plugged in");
    else if (name.serial[0] == '\0' && !one_serial)
        snprintf(reason, reason_size, "%d adapters match; add the serial number: usb:%04x:%04x:SERIAL", matches,
                 name.vendor_id, name.product_id);
    else
        snprintf(reason, reason_size,
                 "%d ports match (one adapter with several ports); name the port's device, as dumputil-ports "
                 "lists them",
                 matches);
    return false;
}

void com_choice_text(int com, const ComChoice& choice, const char* resolved, char* text, size_t size)
{
    text[0] = '\0';
    if (choice.too_long) {
        append(text, size, "DUMPUTIL_COM%d too long", com);
        return;
    }
    if (choice.empty) {
        append(text, size, "\"\"");
        return;
    }
    if (com_choice_unset(choice)) {
        append(text, size, "DUMPUTIL_COM%d not set", com);
        return;
    }
    append(text, size, "%s", choice.name);
    if (resolved[0] != '\0')
        append(text, size, " at %s", resolved);
    if (choice.from_variable)
        append(text, size, ", set by DUMPUTIL_COM%d", com);
    else
        append(text, size, ", the default");
}

const char SERIAL_NOT_SERIAL_TEXT[] = "not a serial device";
const char SERIAL_OWN_TERMINAL_TEXT[] = "the terminal this program runs in, not an instrument's port";
const char SERIAL_UNSEEN_CUT_TEXT[] = "not every program could be looked at (the look for holders stops after 200 ms)";
const char SERIAL_UNSEEN_NO_PROC_TEXT[] = "holders could not be looked for: there is no /proc";
static_assert(SERIAL_HOLDERS_BUDGET_NS == 200'000'000, "SERIAL_UNSEEN_CUT_TEXT names the budget");

const char SERIAL_CONSOLE_TEXT[] = "the kernel's console writes to it";

void com_device_text(const char* root, int com, const ComChoice& choice, const char* resolved, char* text,
                     size_t size)
{
    com_choice_text(com, choice, resolved, text, size);
    if (serial_console_on(root, resolved[0] != '\0' ? resolved : choice.name))
        append(text, size, "; %s", SERIAL_CONSOLE_TEXT);
}

void serial_holders_text(const SerialHolder* holders, int count, char* text, size_t size)
{
    text[0] = '\0';
    int named = count < SERIAL_HOLDERS ? count : SERIAL_HOLDERS;
    for (int i = 0; i < named; ++i)
        append(text, size, "%s%d %s", i > 0 ? ", " : "", holders[i].pid, holders[i].command);
    if (count > named)
        append(text, size, ", and %d more", count - named);
}

void serial_denied_hint(const SerialStatus& status, char* text, size_t size)
{
    if (status.group_may_use)
        snprintf(text, size, "join the group %s", status.group);
    else
        snprintf(text, size, "only %s may use it", status.owner);
}

const char* com_variable_value(int com)
{
    char variable[32];
    snprintf(variable, sizeof variable, "DUMPUTIL_COM%d", com);
    return getenv(variable);
}

bool com_variable_unusable(const char* value, ComChoice* choice)
{
    choice->too_long = value != nullptr && strlen(value) > COM_VARIABLE_MAX;
    choice->empty = value != nullptr && *value == '\0';
    if (choice->too_long || choice->empty)
        choice->name[0] = '\0';
    return choice->too_long || choice->empty;
}

void com_choice_from(int com, const char* default_device, ComChoice* choice)
{
    const char* value = com_variable_value(com);
    choice->from_variable = value != nullptr;
    if (!com_variable_unusable(value, choice))
        snprintf(choice->name, sizeof choice->name, "%s", choice->from_variable ? value : default_device);
}

bool com_choice_unset(const ComChoice& choice)
{
    return choice.name[0] == '\0' && !choice.too_long && !choice.empty;
}

const char COM_TOO_LONG_TEXT[] = "a device's name is at most 250 characters here";
static_assert(COM_VARIABLE_MAX == 250, "COM_TOO_LONG_TEXT names the most");

// Only macOS has no device to stand for COM1 to COM4 unless told.
const char COM_NO_DEFAULT_TEXT[] = "macOS has no default serial device";
const char COM_NO_DEFAULT_REFUSAL[] =
    "macOS has no default serial device; set it to the instrument's port (dumputil-ports lists them)";

const char* com_choice_refusal(int com, const ComChoice& choice)
{
    if (choice.too_long)
        return COM_TOO_LONG_TEXT;
    if (choice.empty) {
        static char empty[64];
        snprintf(empty, sizeof empty, "DUMPUTIL_COM%d is set but empty", com);
        return empty;
    }
    return com_choice_unset(choice) ? COM_NO_DEFAULT_REFUSAL : nullptr;
}
