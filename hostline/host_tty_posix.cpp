// The host backend on a POSIX host: each COM port is a serial device
// (DUMPUTIL_COMn, /dev/ttyS<n-1> by default; a usb: name stands for the one
// USB adapter that matches it, found at each probe). Opened without blocking
// on carrier, locked for exclusive use, its settings saved and put back at
// close. Writes never block: each byte waits in hostline/host_tty_transmit_posix.h's
// queue until its time on the wire has come; the program's own waits write
// it, or, while the program is elsewhere, that file's writer thread. All
// of the program's waiting is select on the devices (host_wait_posix.h),
// never a spin. What only some hosts have is behind host_tty_os_posix.h.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "hostline/device_failure.h"
#include "hostline/host_keep_awake.h"
#include "hostline/host_line.h"
#include "hostline/host_tty_frame_posix.h"
#include "hostline/host_tty_os_posix.h"
#include "hostline/host_tty_speed.h"
#include "hostline/host_tty_transmit_posix.h"
#include "hostline/host_tx_release.h"
#include "hostline/host_wait_posix.h"
#include "ports/serial_ports.h"

namespace {

// A signal that lands just before a wait begins is only seen when the wait
// ends; waits are cut into steps so that the program still ends promptly.
constexpr int64_t WAIT_STEP_NS = 250'000'000;
// A look at the devices this soon after the last one is left out: the
// program looks between its waits (a keyboard check before each), and each
// look is a system call. What came meanwhile (at most a dozen characters
// at 115 200 baud) is taken by the next look, at the latest when the
// program next waits, since every wait looks.
constexpr int64_t LOOK_GAP_NS = 1'000'000;

struct HostLine : HostLineCommon {
    int fd = -1;
    bool set_exclusive; // we set TIOCEXCL, so we clear it
    bool pseudo_terminal; // no wire behind it: nothing waits in the device
    struct termios original;
    HostTtySettings original_kernel; // the same with its exact speeds
    bool have_original_kernel;
    HostLowLatency low_latency;
    HostKeepAwake awake; // held from the open to the give-back
    char device[PATH_MAX];   // as the messages name it
    char path[PATH_MAX];     // as it is opened
    char resolved[PATH_MAX]; // the device a usb: name was found at, or ""
    bool holders_unseen;     // the last look for holders could not see every program
};

HostLine lines[COM_PORTS];
// Each is said once a run: a look for holders cut short, no /proc.
bool said_cut;
bool said_no_proc;
struct timespec clock_origin;
int64_t last_look_ns = INT64_MIN; // when a look at the devices last ended

HostLine& line_of(int com)
{
    return lines[com - 1];
}

bool active(const HostLine& line)
{
    return host_line_active(line.com);
}

void fail(int com, int error)
{
    host_fail_because(com, strerror(error));
}

void fail_settings(int com, const char* what, int error)
{
    host_fail_settings(com, what, strerror(error));
}

void give_back(int com)
{
    HostLine& line = line_of(com);
    host_tx_close(com);
    if (line.set_exclusive)
        ioctl(line.fd, TIOCNXCL);
    flock(line.fd, LOCK_UN);
    close(line.fd);
    host_let_sleep(&line.awake);
    line.fd = -1;
    line.committed = false;
    line.set_exclusive = false;
    // What the last look could not see was this open's, not the next one's.
    line.holders_unseen = false;
}

// Inside a device call: whether bytes given to the device are still on
// their way: queued here, or, behind a wire, still in the kernel's output
// queue. On a pseudo-terminal a byte is sent once it is written.
bool still_sending(const HostLine& line)
{
    if (host_tx_queued_in_call(line.com))
        return true;
    return !line.pseudo_terminal && host_device_still_sending(line.com);
}

// The number of bytes read.
size_t read_input(int com)
{
    HostLine& line = line_of(com);
    uint8_t buffer[HOST_RX_QUEUE_SIZE];
    size_t room = host_line_room(com);
    if (room == 0)
        return 0;
    // Asked before the read, with the writer held off: whatever the read
    // then finds came before the last byte was out. The writer counts what
    // the device holds before the write that empties its queue, so nothing
    // older is taken for an answer.
    host_tx_begin_device_call(com, true);
    bool before_sent = still_sending(line);
    ssize_t n = read(line.fd, buffer, room);
    int error = errno;
    size_t unheard = n > 0 ? host_tx_unheard_in_call(com, static_cast<size_t>(n)) : 0;
    host_tx_end_device_call();
    errno = error;
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return 0;
    if (n <= 0) {
        fail(com, n == 0 ? EIO : errno);
        return 0;
    }
    host_line_receive(com, buffer, static_cast<size_t>(n), before_sent, unheard);
    return static_cast<size_t>(n);
}

// Room for bytes is the writer's to wait for.
unsigned char wanted_events(const HostLine& line)
{
    return line.rx.full() ? 0 : HOST_WAIT_READABLE;
}

// Waits on the active devices for at most timeout_ns (0: just look). The
// number of devices with events, or -1 when a signal cut the wait short.
// A device that hung up or failed reads as readable, and its read fails
// the line (read_input).
int poll_devices(int64_t timeout_ns)
{
    HostWaitFd fds[COM_PORTS];
    int coms[COM_PORTS];
    int count = 0;
    for (int com = 1; com <= COM_PORTS; ++com) {
        const HostLine& line = line_of(com);
        if (!active(line))
            continue;
        fds[count] = {line.fd, wanted_events(line), 0};
        coms[count] = com;
        ++count;
    }
    int ready = host_wait_for_events(fds, count, timeout_ns);
    last_look_ns = host_clock_ns();
    if (ready < 0) {
        if (errno == EINTR)
            return -1;
        // A wait that cannot be made would come back at once, every time:
        // the lines fail rather than spin.
        int error = errno;
        for (int i = 0; i < count; ++i)
            fail(coms[i], error);
        return 0;
    }
    for (int i = 0; i < count; ++i)
        if (fds[i].ready & HOST_WAIT_READABLE)
            read_input(coms[i]);
    return ready;
}

// "Device or resource busy (in use by another program: 1234 minicom)",
// with the holders where /proc shows them; returns how many it found.
// What the look could not see is kept for the no-reply line; a look cut
// short or impossible is said once.
int in_use_reason(HostLine& line, const char* before, char* reason, size_t size)
{
    SerialHolder holders[SERIAL_HOLDERS];
    unsigned unseen = 0;
    int count = serial_holders_of("/", line.path, getpid(), holders, SERIAL_HOLDERS, &unseen);
    line.holders_unseen = unseen != 0;
    char said[PATH_MAX + 256];
    size_t length = 0;
    if ((unseen & SERIAL_UNSEEN_NO_PROC) && !said_no_proc) {
        said_no_proc = true;
        length = static_cast<size_t>(snprintf(said, sizeof said, "dumputil: %s\n", SERIAL_UNSEEN_NO_PROC_TEXT));
    } else if ((unseen & SERIAL_UNSEEN_CUT) && !said_cut) {
        said_cut = true;
        length = device_failure_line(said, sizeof said, line.com, line.device, SERIAL_UNSEEN_CUT_TEXT);
    }
    if (length > 0)
        host_write_error(said, length);
    char named[256];
    serial_holders_text(holders, count, named, sizeof named);
    const char* lead = before[0] ? " (" : "";
    const char* trail = before[0] ? ")" : "";
    if (count > 0)
        snprintf(reason, size, "%s%sin use by another program: %s%s", before, lead, named, trail);
    else
        snprintf(reason, size, "%s%sin use by another program%s", before, lead, trail);
    return count;
}

// "Permission denied (join the group dialout)": who may use the device, in
// the words of dumputil-ports, from the device's mode and group.
void denied_reason(const HostLine& line, int error, char* reason, size_t size)
{
    SerialStatus status;
    char hint[2 * SERIAL_NAME_SIZE];
    if (!serial_owner_of("/", line.path, &status)) {
        snprintf(reason, size, "%s", strerror(error));
        return;
    }
    serial_denied_hint(status, hint, sizeof hint);
    snprintf(reason, size, "%s (%s)", strerror(error), hint);
}

// The device COMn stands for now; false with the reason printed when a
// usb: name matches no single adapter.
bool choose_device(int com)
{
    HostLine& line = line_of(com);
    ComChoice choice;
    com_choice_of(com, &choice);
    char found[PATH_MAX] = "";
    // No default device on this host (macOS) and none set, or a name too
    // long to take whole: nothing to open.
    if (const char* refusal = com_choice_refusal(com, choice)) {
        com_choice_text(com, choice, "", line.device, sizeof line.device);
        host_refuse(com, refusal);
        return false;
    }
    if (usb_name_given(choice.name)) {
        char reason[256];
        if (!usb_name_resolve("/", choice.name, found, sizeof found, reason, sizeof reason)) {
            snprintf(line.device, sizeof line.device, "%s", choice.name);
            host_refuse(com, reason);
            return false;
        }
        snprintf(line.device, sizeof line.device, "%s at %s", choice.name, found);
    } else {
        snprintf(line.device, sizeof line.device, "%s", choice.name);
    }
    memcpy(line.resolved, found, sizeof found);
    snprintf(line.path, sizeof line.path, "%s", found[0] ? found : choice.name);
    return true;
}

} // namespace

HostLineCommon& host_line(int com)
{
    return line_of(com);
}

bool host_line_open(int com)
{
    return line_of(com).fd >= 0;
}

const char* host_line_device(int com)
{
    return line_of(com).device;
}

void host_fail_error(int com, int error)
{
    fail(com, error);
}

// tcdrain could wait for ever on a device that does not send; the output
// queue is looked at instead.
bool host_device_still_sending(int com)
{
    int pending = 0;
    return ioctl(line_of(com).fd, TIOCOUTQ, &pending) == 0 && pending > 0;
}

void host_sleep_ns(int64_t ns)
{
    if (host_sleep(ns) != 0 && errno == EINTR)
        machine_run_entry_hook();
}

bool host_probe(int com)
{
    HostLine& line = line_of(com);
    line.committed = false;
    line.gone = false;
    line.low_latency.changed = false;
    line.set_exclusive = false;
    line.holders_unseen = false;
    line.rx.clear();
    if (!choose_device(com))
        return false;
    // Judged as dumputil-ports judges it, before an open that could raise
    // the modem lines of the user's own terminal or make a pseudo-terminal.
    switch (serial_kind_of("/", line.path, serial_user_of_this_process())) {
    case SERIAL_NOT_SERIAL:
        host_refuse(com, SERIAL_NOT_SERIAL_TEXT);
        return false;
    case SERIAL_OWN_TERMINAL:
        host_refuse(com, SERIAL_OWN_TERMINAL_TEXT);
        return false;
    default:
        break;
    }
    // Without O_NONBLOCK a port without carrier would hold the open.
    int fd = open(line.path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        int error = errno;
        char reason[512];
        if (error == EACCES)
            denied_reason(line, error, reason, sizeof reason);
        else if (error == EBUSY)
            in_use_reason(line, strerror(error), reason, sizeof reason);
        else
            snprintf(reason, sizeof reason, "%s", strerror(error));
        host_refuse(com, reason);
        return false;
    }
    if (!isatty(fd)) {
        close(fd);
        host_refuse(com, SERIAL_NOT_SERIAL_TEXT);
        return false;
    }
    // The waits are select's, which holds descriptors below FD_SETSIZE alone.
    if (!host_wait_takes(fd)) {
        close(fd);
        host_refuse(com, strerror(EMFILE));
        return false;
    }
    // The lock first: a holder's exclusive flag must survive our refusal.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        close(fd);
        char reason[512];
        if (error == EWOULDBLOCK)
            in_use_reason(line, "", reason, sizeof reason);
        else
            snprintf(reason, sizeof reason, "%s", strerror(error));
        host_refuse(com, reason);
        return false;
    }
    line.fd = fd;
    host_keep_awake(&line.awake);
    line.pseudo_terminal = host_tty_is_pseudo_terminal(fd);
    if (!host_tty_exclusive_already_set(fd))
        line.set_exclusive = ioctl(fd, TIOCEXCL) == 0;
    // A program with the device open but no lock (cat reading the line)
    // would take the replies: refused by name before anything changes.
    // Looked for once the exclusive flag is set, so that no ordinary
    // user's program opens it after the look. Only what /proc shows this
    // user counts; the far end of a pseudo-terminal holds its master.
    char held_by[512];
    if (in_use_reason(line, "", held_by, sizeof held_by) > 0) {
        give_back(com);
        host_refuse(com, held_by);
        return false;
    }
    if (tcgetattr(fd, &line.original) != 0) {
        int error = errno;
        give_back(com);
        host_refuse(com, strerror(error));
        return false;
    }
    line.have_original_kernel = host_tty_save(fd, &line.original_kernel) == 0;
    return true;
}

void host_commit(int com)
{
    HostLine& line = line_of(com);
    line.committed = true;
    struct termios tio = line.original;
    cfmakeraw(&tio);
    tio.c_cflag |= CREAD | CLOCAL;
    tio.c_cflag &= ~CRTSCTS;
    tio.c_iflag &= ~(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (host_tty_set_attributes(line.fd, &tio) != 0) {
        fail(com, errno);
        return;
    }
    host_tty_low_latency_on(line.fd, &line.low_latency);
    // The descriptor stays non-blocking: a write takes what fits, and the
    // rest waits for room.
    int error = host_tx_open(com, line.fd);
    if (error != 0) {
        char reason[256];
        snprintf(reason, sizeof reason, "cannot start the transmitter's thread: %s", strerror(error));
        host_fail_because(com, reason);
    }
}

void host_release(int com)
{
    HostLine& line = line_of(com);
    if (line.fd >= 0)
        give_back(com);
}

// On a pseudo-terminal a byte is sent once it is written: the far end
// reads in its own time. A real device's kernel queue and transmitter are
// asked; they lag the machine's clock when a write came late.
bool host_sent(int com)
{
    HostLine& line = line_of(com);
    if (!active(line) || host_writes_failed(com))
        return true;
    if (!host_tx_idle(com))
        return false;
    if (line.pseudo_terminal)
        return true;
    int pending = 0;
    if (ioctl(line.fd, TIOCOUTQ, &pending) == 0 && pending > 0)
        return false;
    // Only the transmitter itself is left: tcdrain ends when it is empty.
    return tcdrain(line.fd) == 0 || errno != EINTR;
}

void host_close(int com, bool)
{
    HostLine& line = line_of(com);
    if (line.fd < 0)
        return;
    host_tty_low_latency_restore(line.fd, &line.low_latency);
    bool restored = host_tty_set_attributes(line.fd, &line.original) == 0;
    // A speed without a B constant (28 800, say) comes back only this way.
    if (restored && line.have_original_kernel)
        restored = host_tty_restore(line.fd, &line.original_kernel) == 0;
    if (!restored && !line.gone)
        fail(com, errno);
    give_back(com);
}

void host_line_settings(int com, uint32_t baud, uint8_t line_control)
{
    HostLine& line = line_of(com);
    if (!active(line))
        return;
    static constexpr const char* FRAME = "data bits, parity and stop bits";
    struct termios tio;
    if (tcgetattr(line.fd, &tio) != 0) {
        fail_settings(com, FRAME, errno);
        return;
    }
    // Mark or space parity on a host without them is refused like any
    // frame the device will not take.
    if (!host_tty_frame_cflag(line_control, tio.c_cflag, host_tty_mark_space_parity_flag(), &tio.c_cflag)) {
        fail_settings(com, FRAME, ENOTSUP);
        return;
    }
    // The frame first: setting it through termios would reset a speed that
    // has no B constant.
    if (host_tty_set_attributes(line.fd, &tio) != 0) {
        fail_settings(com, FRAME, errno);
        return;
    }
    if (host_tty_set_speed(line.fd, baud) != 0) {
        int error = errno;
        char speed[32];
        snprintf(speed, sizeof speed, "speed to %u baud", static_cast<unsigned>(baud));
        fail_settings(com, speed, error);
    }
}

void host_modem_lines(int com, bool dtr, bool rts)
{
    HostLine& line = line_of(com);
    if (!active(line))
        return;
    int raise = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    int drop = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    // A device without modem lines (a pseudo-terminal) is used all the same.
    if (raise)
        ioctl(line.fd, TIOCMBIS, &raise);
    if (drop)
        ioctl(line.fd, TIOCMBIC, &drop);
}

// Read rather than flushed: the machine looks at every byte it drops.
bool host_take_in_held(int com)
{
    return active(line_of(com)) && read_input(com) > 0;
}

void host_poll()
{
    for (int com = 1; com <= COM_PORTS; ++com)
        if (active(line_of(com)))
            host_writes_failed(com);
    if ((last_look_ns == INT64_MIN || host_clock_ns() - last_look_ns >= LOOK_GAP_NS) && poll_devices(0) < 0)
        machine_run_entry_hook();
}

// Wakes for the deadline and for the devices. Meanwhile this thread writes
// the bytes that come due, at wakes of their own, and the writer thread
// sleeps; it takes over once the wait has ended. Bytes due within a grace
// of the deadline are written before the wait returns: a wait for the end
// of a message (whose last write is a grace after its last byte) is then
// over with its last write, and the writer is not woken for it. A write
// that empties the queues ends the wait too: the machine may be waiting
// for the line to have sent everything.
void host_sleep_until(int64_t deadline_ns)
{
    int64_t end = host_clock_ns() + WAIT_STEP_NS;
    if (deadline_ns < end)
        end = deadline_ns;
    int64_t next_write = host_tx_program_writes_begin();
    int events = 0;
    for (;;) {
        int64_t now = host_clock_ns();
        int64_t stop = next_write > end && next_write <= end + TX_RELEASE_RULE.grace_ns ? next_write : end;
        if (now >= stop)
            break;
        int64_t until = next_write < stop ? next_write : stop;
        events = poll_devices(until - now);
        int64_t written_before = next_write;
        next_write = host_tx_program_write_due();
        if (events != 0 || (next_write == INT64_MAX && written_before != INT64_MAX))
            break;
    }
    host_tx_program_writes_end();
    // A signal's handling may end the program: only once the writer has
    // the queue again.
    if (events < 0)
        machine_run_entry_hook();
}

int64_t host_wall_clock_ms()
{
    struct timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    return wall.tv_sec * 1000LL + wall.tv_nsec / 1'000'000;
}

void host_write_error(const char* text, size_t size)
{
    ssize_t written = write(STDERR_FILENO, text, size);
    (void)written;
}

// The device as the probe found it, what chose it, and whether the
// kernel's console writes to it (its messages would reach the instrument).
void host_describe_device(int com, char* text, size_t size)
{
    ComChoice choice;
    com_choice_of(com, &choice);
    com_device_text("/", com, choice, line_of(com).resolved, text, size);
}

bool host_holders_unseen(int com)
{
    return line_of(com).holders_unseen;
}

// The variables DUMPUTIL_COM1 to DUMPUTIL_COM4 choose the devices here.
bool host_port_choice_advice(int, char*, size_t)
{
    return false;
}

void host_reset()
{
    clock_gettime(CLOCK_MONOTONIC, &clock_origin);
    last_look_ns = INT64_MIN;
    host_prepare_timer_precision();
    for (int com = 1; com <= COM_PORTS; ++com) {
        HostLine& line = line_of(com);
        line.com = com;
        line.fd = -1;
        line.committed = false;
        line.gone = false;
        line.resolved[0] = '\0';
        line.holders_unseen = false;
        line.rx.clear();
        host_tx_close(com);
    }
}

int64_t host_clock_ns()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - clock_origin.tv_sec) * 1'000'000'000LL + (now.tv_nsec - clock_origin.tv_nsec);
}
