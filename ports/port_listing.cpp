#include "ports/port_listing.h"

#include <cstring>

#include "ports/com_ports.h"

namespace {

// More than a PC's legacy UARTs and a desk full of adapters.
constexpr int LISTED_PORTS = 128;

SerialPort ports[LISTED_PORTS];
SerialStatus statuses[LISTED_PORTS]; // by the index in ports
int listed; // how many of ports have their status

// A COM port's device judged already in the list is not looked at again:
// each look for holders may take its whole budget on a busy machine.
bool listed_status(const char* root, const char* path, SerialStatus* status)
{
    char device[SERIAL_PATH_SIZE];
    if (!serial_device_of(root, path, device, sizeof device))
        return false;
    for (int i = 0; i < listed; ++i)
        if (strcmp(ports[i].device, device) == 0) {
            *status = statuses[i];
            return true;
        }
    return false;
}

void print_port(FILE* out, const SerialPort& port, const SerialStatus& port_status, int device_width)
{
    char status[512];
    serial_status_text(port_status, status, sizeof status);
    fprintf(out, "  %-*s  %s", device_width, port.device, status);
    if (port.console)
        fprintf(out, "; %s", SERIAL_CONSOLE_TEXT);
    if (port.usb) {
        fprintf(out, "; usb:%04x:%04x", port.vendor_id, port.product_id);
        if (port.serial[0])
            fprintf(out, ", serial %s", port.serial);
    }
    if (port.product[0])
        fprintf(out, "%s\"%s\"", port.usb ? ", " : "; ", port.product);
    if (port.by_id[0])
        fprintf(out, "; %s", port.by_id);
    fprintf(out, "\n");
}

// COMn's device as dumputil would take it now, judged as a listed one.
// Returns what the look for its holders could not see.
unsigned print_com(FILE* out, const char* root, const SerialUser& user, int com)
{
    unsigned unseen = 0;
    ComChoice choice;
    com_choice_of(com, &choice);
    char resolved[SERIAL_PATH_SIZE] = "";
    char state[512];
    if (choice.too_long || choice.empty) {
        snprintf(state, sizeof state, "%s", com_choice_refusal(com, choice));
    } else if (com_choice_unset(choice)) {
        snprintf(state, sizeof state, "%s", COM_NO_DEFAULT_TEXT);
    } else if (usb_name_given(choice.name) &&
        !usb_name_resolve(root, choice.name, resolved, sizeof resolved, state, sizeof state)) {
        resolved[0] = '\0';
    } else {
        SerialStatus status;
        const char* path = resolved[0] ? resolved : choice.name;
        if (!listed_status(root, path, &status))
            serial_status_of(root, path, user, &status);
        serial_status_text(status, state, sizeof state);
        unseen = status.holders_unseen;
    }
    char named[2 * SERIAL_PATH_SIZE + 64];
    com_choice_text(com, choice, resolved, named, sizeof named);
    fprintf(out, "  COM%d  %s: %s\n", com, named, state);
    return unseen;
}

} // namespace

void serial_status_text(const SerialStatus& status, char* text, size_t size)
{
    switch (status.access) {
    case SERIAL_OK:
        snprintf(text, size, "ok");
        return;
    case SERIAL_MISSING:
        snprintf(text, size, "no such device");
        return;
    case SERIAL_NO_HARDWARE:
        snprintf(text, size, "no hardware behind it");
        return;
    case SERIAL_DENIED: {
        char hint[2 * SERIAL_NAME_SIZE];
        serial_denied_hint(status, hint, sizeof hint);
        snprintf(text, size, "permission denied (%s)", hint);
        return;
    }
    case SERIAL_IN_USE: {
        // Windows does not tell who holds a port.
        if (status.holder_count == 0) {
            snprintf(text, size, "in use by another program");
            return;
        }
        char holders[256];
        serial_holders_text(status.holders, status.holder_count, holders, sizeof holders);
        snprintf(text, size, "in use by another program: %s", holders);
        return;
    }
    case SERIAL_NOT_OPENED:
        snprintf(text, size, "Bluetooth, not opened (an open calls the paired device)");
        return;
    case SERIAL_FAILED:
        snprintf(text, size, "cannot be used: %s", status.reason);
        return;
    case SERIAL_NOT_SERIAL:
        snprintf(text, size, "%s", SERIAL_NOT_SERIAL_TEXT);
        return;
    case SERIAL_OWN_TERMINAL:
        snprintf(text, size, "%s", SERIAL_OWN_TERMINAL_TEXT);
        return;
    }
}

unsigned print_port_listing(FILE* out, const char* root, const SerialUser& user)
{
    int count = serial_ports_list(root, ports, LISTED_PORTS);
    int shown = count < LISTED_PORTS ? count : LISTED_PORTS;
    int device_width = 0;
    unsigned unseen = 0;
    listed = shown;
    for (int i = 0; i < shown; ++i) {
        serial_status_of(root, ports[i].device, user, &statuses[i]);
        unseen |= statuses[i].holders_unseen;
        int width = static_cast<int>(strlen(ports[i].device));
        if (width > device_width)
            device_width = width;
    }
    if (shown == 0)
        fprintf(out, "No serial devices on this machine.\n");
    else
        fprintf(out, "Serial devices on this machine:\n");
    for (int i = 0; i < shown; ++i)
        print_port(out, ports[i], statuses[i], device_width);
    if (count > shown)
        fprintf(out, "  and %d more\n", count - shown);
    if (const char* note = serial_listing_note(user))
        fprintf(out, "%s\n", note);
    fprintf(out, "\nThe ports of dumputil today (DUMPUTIL_COM1 to DUMPUTIL_COM%d choose others):\n", COM_PORTS);
    for (int com = 1; com <= COM_PORTS; ++com)
        unseen |= print_com(out, root, user, com);
    return unseen;
}

void print_unseen_holders(FILE* err, unsigned unseen)
{
    if (unseen & SERIAL_UNSEEN_NO_PROC)
        fprintf(err, "dumputil-ports: %s\n", SERIAL_UNSEEN_NO_PROC_TEXT);
    else if (unseen & SERIAL_UNSEEN_CUT)
        fprintf(err, "dumputil-ports: %s\n", SERIAL_UNSEEN_CUT_TEXT);
}
