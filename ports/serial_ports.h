// The host's serial devices as the host shows them. Linux tells all without
// opening any (opening a tty raises DTR and RTS, which can reset what is
// attached); every path there is read under a root folder: "/" in the
// programs, a fixture tree in the tests. macOS tells as much through IOKit's
// registry and libproc, which have no root: the tests walk made-up ones
// through the same tables of calls (serial_registry.h, process_table.h).
// Windows tells whether a port is in use only to an open, and has no root.
// serial_ports.cpp holds what every host shares (the usb: names, the
// texts), serial_ports_posix.cpp what Linux and macOS share (the user, the
// device's mode), serial_ports_<platform>.cpp what the host is asked.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr size_t SERIAL_PATH_SIZE = 256;
constexpr size_t SERIAL_TEXT_SIZE = 128;
constexpr size_t SERIAL_NAME_SIZE = 64;
constexpr int SERIAL_HOLDERS = 4; // named at most; more are only counted
constexpr int SERIAL_USER_GROUPS = 64;

// Whether the user can take the device now; the first that applies.
enum SerialAccess : uint8_t {
    SERIAL_OK,
    SERIAL_MISSING,     // no such device
    SERIAL_NO_HARDWARE, // a legacy UART whose type the host reports as unknown
    SERIAL_DENIED,      // its mode lets this user not both read and write it
    SERIAL_IN_USE,      // another program holds it open
    SERIAL_NOT_OPENED,  // a Bluetooth port: an open would call the paired device
    SERIAL_FAILED,      // the host refused an open or the port's settings for another reason
    SERIAL_NOT_SERIAL,  // a file, folder, FIFO, another kind of device, or the maker of pseudo-terminals
    SERIAL_OWN_TERMINAL, // the terminal this program runs in (its input, output or controlling terminal)
};

// A process that holds a device open, as fuser names it.
struct SerialHolder {
    int pid;
    char command[32];
};

struct SerialStatus {
    SerialAccess access;
    char owner[SERIAL_NAME_SIZE];
    char group[SERIAL_NAME_SIZE];
    bool group_may_use; // its group may read and write it: joining helps
    int holder_count;   // all that were found; the first SERIAL_HOLDERS named
    unsigned holders_unseen; // what the look for them could not see (SERIAL_UNSEEN_*)
    SerialHolder holders[SERIAL_HOLDERS];
    char reason[SERIAL_TEXT_SIZE]; // SERIAL_FAILED: the host's own words
};

// A device as the listing finds it; whether it can be used now is judged
// apart (serial_status_of).
struct SerialPort {
    char name[SERIAL_NAME_SIZE];       // ttyUSB0
    char device[5 + SERIAL_NAME_SIZE]; // /dev/ttyUSB0
    char by_id[SERIAL_PATH_SIZE];   // its link in /dev/serial/by-id, or ""
    bool usb;
    uint16_t vendor_id;
    uint16_t product_id;
    char serial[SERIAL_TEXT_SIZE];  // the adapter's serial number, or ""
    char product[SERIAL_TEXT_SIZE]; // the adapter's own name for itself, or the host's name of the port, or ""
    bool console;                   // the kernel writes its messages here
    bool bluetooth;                 // a Bluetooth link's port
};

// Whose access is judged, and which process is not "another program".
struct SerialUser {
    uint32_t uid;
    uint32_t gid;
    int group_count;
    uint32_t groups[SERIAL_USER_GROUPS];
    int self; // process id
    // Also asks the host (access control lists); only for this process's
    // own user on the real root.
    bool ask_host;
    // The device numbers of this process's own terminal: /dev/tty, the
    // controlling terminal, and standard input, output and error where
    // they are terminals. Never an instrument's port.
    int terminal_count;
    uint64_t terminals[5];
};

SerialUser serial_user_of_this_process();

// A line under the list of devices for user, or nullptr.
const char* serial_listing_note(const SerialUser& user);

// The serial devices under root in name order (ttyS2 before ttyS10), at
// most capacity of them; returns how many there are.
int serial_ports_list(const char* root, SerialPort* ports, int capacity);

// The device that path stands for, as the host names it (a link in
// /dev/serial/by-id: the device it leads to), without the root; false when
// there is none.
bool serial_device_of(const char* root, const char* path, char* device, size_t size);

// Whether user can take the device at path (under root) now.
void serial_status_of(const char* root, const char* path, const SerialUser& user, SerialStatus* status);

// The owner and group of the device at path (under root), and whether its
// group may read and write it, into status; false when there is no device.
bool serial_owner_of(const char* root, const char* path, SerialStatus* status);

// Who may use a device that the user may not, from its owner, group and
// mode (status as serial_owner_of fills it): "join the group dialout"
// where its group may read and write it, "only root may use it" otherwise.
// dumputil-ports and dumputil's refusal at open say it alike.
void serial_denied_hint(const SerialStatus& status, char* text, size_t size);

// Whether the device at path (under root) is one that dumputil's open
// takes for a port: SERIAL_NOT_SERIAL or SERIAL_OWN_TERMINAL when it is
// not, SERIAL_OK otherwise (also when there is no such device: the open
// says so). dumputil's open and dumputil-ports judge alike with it.
SerialAccess serial_kind_of(const char* root, const char* path, const SerialUser& user);
extern const char SERIAL_NOT_SERIAL_TEXT[];
extern const char SERIAL_OWN_TERMINAL_TEXT[];

// What a look for holders could not see, as bits; 0 when it saw everyone.
constexpr unsigned SERIAL_UNSEEN_HIDDEN = 1;  // processes whose open files the host hides from this user
constexpr unsigned SERIAL_UNSEEN_CUT = 2;     // the look ran out of time before the last process
constexpr unsigned SERIAL_UNSEEN_NO_PROC = 4; // no /proc: no process could be looked at
// A look for holders stops after this long: on a busy machine (thousands
// of processes with thousands of open files) a whole look takes seconds.
constexpr int64_t SERIAL_HOLDERS_BUDGET_NS = 200'000'000;
// The clock of that budget: monotonic nanoseconds; the tests give their own.
extern int64_t (*serial_holders_clock_ns)();
// What the program says once when a look stopped short, and when there was
// no /proc to look in.
extern const char SERIAL_UNSEEN_CUT_TEXT[];
extern const char SERIAL_UNSEEN_NO_PROC_TEXT[];

// The processes but self that hold the device at path open, as /proc
// (Linux) or libproc (macOS) shows them (only the user's own, for an
// ordinary user); returns how many there are, the first capacity of them
// in holders, and what it could not see in *unseen (when not nullptr).
int serial_holders_of(const char* root, const char* path, int self, SerialHolder* holders, int capacity,
                      unsigned* unseen = nullptr);

// "usb:VID:PID" or "usb:VID:PID:SERIAL", the hexadecimal numbers as lsusb
// prints them; letters in any case, in the serial number too.
struct UsbName {
    uint16_t vendor_id;
    uint16_t product_id;
    char serial[SERIAL_TEXT_SIZE]; // "" for any
};

// True when text is meant as a usb: name, well formed or not.
bool usb_name_given(const char* text);
bool usb_name_parse(const char* text, UsbName* name);
bool usb_name_matches(const UsbName& name, const SerialPort& port);

// The one device under root that text (a usb: name) stands for: true with
// its path in device, or false with the reason in reason.
bool usb_name_resolve(const char* root, const char* text, char* device, size_t device_size, char* reason,
                      size_t reason_size);
// The same among the count ports given, as serial_ports_list found them.
bool usb_name_resolve_among(const UsbName& name, const SerialPort* ports, int count, char* device, size_t device_size,
                            char* reason, size_t reason_size);
// Where the user finds an adapter's numbers on this host ("as lsusb prints
// them"), for the words that refuse a malformed usb: name.
extern const char SERIAL_USB_NUMBERS_SEEN[];

// What COMn stands for: DUMPUTIL_COMn as given (on Windows a port's name
// with the \\.\ prefix that COM10 and above need), or the host's default;
// "" where the host has none (macOS): no device, never opened.
struct ComChoice {
    char name[SERIAL_PATH_SIZE];
    bool from_variable;
    // DUMPUTIL_COMn is longer than COM_VARIABLE_MAX: name is "" and nothing
    // is opened, since a name cut short could be another device's.
    bool too_long;
    // DUMPUTIL_COMn is set but empty (a link read from an empty file, say):
    // name is "" and nothing is opened, never the default in its place.
    bool empty;
};
// The longest DUMPUTIL_COMn taken, on every host (Windows adds \\.\).
constexpr size_t COM_VARIABLE_MAX = SERIAL_PATH_SIZE - 6;

// DUMPUTIL_COMn's value, or nullptr when it is unset.
const char* com_variable_value(int com);
// Marks choice too long or empty (its name "") when value is; true then.
bool com_variable_unusable(const char* value, ComChoice* choice);
void com_choice_of(int com, ComChoice* choice);
// DUMPUTIL_COMn as given, else default_device ("" for none).
void com_choice_from(int com, const char* default_device, ComChoice* choice);
// DUMPUTIL_COMn unset where the host has no default: no device at all.
bool com_choice_unset(const ComChoice& choice);
// Why such a COMn has no device: dumputil-ports' words, and dumputil's
// refusal at open, which adds what to do.
extern const char COM_NO_DEFAULT_TEXT[];
extern const char COM_NO_DEFAULT_REFUSAL[];
// Why a COMn whose DUMPUTIL_COMn is too long has none, in both.
extern const char COM_TOO_LONG_TEXT[];
// Why dumputil opens no device for COMn's choice (too long, set but empty,
// or unset where the host has no default), or nullptr when it has one to
// open; dumputil-ports says the same but for what to do when unset.
const char* com_choice_refusal(int com, const ComChoice& choice);

// The device and why ("/dev/ttyS0, the default"; "/dev/ttyUSB0, set by
// DUMPUTIL_COM1"; "DUMPUTIL_COM1 not set" for no device, "DUMPUTIL_COM1
// too long" for one too long to take, two double quotes for one set but
// empty); a usb: name with the device it was resolved to, when resolved is
// not ""
// ("usb:0403:6001 at /dev/ttyUSB0, set by ...").
void com_choice_text(int com, const ComChoice& choice, const char* resolved, char* text, size_t size);

// Whether the kernel's console writes to the device that path (under root)
// stands for: its messages go out on that line.
bool serial_console_on(const char* root, const char* path);

// What dumputil-ports adds to a device the kernel's console writes to.
extern const char SERIAL_CONSOLE_TEXT[];

// COMn's device as dumputil's messages name it: com_choice_text, then
// "; the kernel's console writes to it" where it does (under root).
void com_device_text(const char* root, int com, const ComChoice& choice, const char* resolved, char* text,
                     size_t size);

// "1234 minicom, 5678 cat", "and N more" past those named.
void serial_holders_text(const SerialHolder* holders, int count, char* text, size_t size);
