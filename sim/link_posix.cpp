#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "hostline/host_tty_speed.h"
#include "hostline/host_wait_posix.h"
#include "sim/link.h"
#include "sim/session.h"

namespace {

// While no host holds a pseudo-terminal its master reads as readable at
// once: this pause keeps the wait from spinning.
constexpr int NO_HOST_PAUSE_MS = 10;

void pause_ms(int ms)
{
    host_sleep(ms * 1'000'000LL);
}

void take_speed(SimLink& link, bool sampled, uint32_t speed)
{
    if (sampled)
        link.host_speed = speed;
    link.speed_fresh = true;
}

// What a read of the master tells of the host: bytes, none for now, or no
// host at all. A master whose slave nobody holds fails its read with EIO
// (Linux), or ends it (0), once what the host wrote before its close has
// been read.
enum class MasterRead { BYTES, NONE, NO_HOST, FAILED };

MasterRead read_master(const SimLink& link, uint8_t* buffer, size_t capacity, ssize_t* count)
{
    *count = read(link.fd, buffer, capacity);
    if (*count > 0)
        return MasterRead::BYTES;
    if (*count == 0 || errno == EIO)
        return MasterRead::NO_HOST;
    return errno == EAGAIN || errno == EINTR ? MasterRead::NONE : MasterRead::FAILED;
}

// select shows no hang-up: a master reads as readable both when bytes came
// and when no host holds the slave, and the read tells which. A wait that
// runs out means a host holds the line. Only a Mac can confirm that its
// master, with no slave open, reads as readable at once and its read then
// fails or ends as Linux's does.
int wait_pty(SimLink& link, int64_t timeout_ns, uint8_t* buffer, size_t capacity)
{
    HostWaitFd master = {link.fd, HOST_WAIT_READABLE, 0};
    int r = host_wait_for_events(&master, 1, timeout_ns);
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    // The speed when the line woke, before the read; whose it is, the
    // reads below tell.
    uint32_t speed = 0;
    bool sampled = host_tty_get_speed(link.fd, &speed) == 0;
    if (r == 0) {
        link.host_holds = true;
        take_speed(link, sampled, speed);
        return 0;
    }
    ssize_t n = 0;
    MasterRead first = read_master(link, buffer, capacity, &n);
    if (first == MasterRead::FAILED)
        return -1;
    if (first == MasterRead::NO_HOST) {
        link.host_holds = false;
        link.speed_fresh = false;
        int64_t pause_ns = timeout_ns < NO_HOST_PAUSE_MS * 1'000'000LL ? timeout_ns : NO_HOST_PAUSE_MS * 1'000'000LL;
        host_sleep(pause_ns);
        return 0;
    }
    if (first == MasterRead::NONE) {
        link.host_holds = true;
        take_speed(link, sampled, speed);
        return 0;
    }
    // Bytes. Whether the host still holds the line, the read after them
    // tells (a full buffer: more are on their way, it does).
    bool gone = false;
    if (static_cast<size_t>(n) < capacity) {
        ssize_t more = 0;
        MasterRead next = read_master(link, buffer + n, capacity - static_cast<size_t>(n), &more);
        if (next == MasterRead::BYTES)
            n += more;
        gone = next == MasterRead::NO_HOST;
    }
    if (gone) {
        link.host_holds = false;
        // Bytes the host wrote just before it closed came at the speed last
        // seen while it held the line (its close may have restored another).
        // A host that opened, wrote and closed between two wakes was never
        // seen: the line's settings now are all that is left of it.
        if (!link.speed_fresh)
            take_speed(link, sampled, speed);
    } else {
        link.host_holds = true;
        take_speed(link, sampled, speed);
    }
    return static_cast<int>(n);
}

// The held bytes that are due, all at one speed (the host's for them).
int take_paced(SimLink& link, uint8_t* buffer, size_t capacity)
{
    PacedLine& line = *link.paced;
    int64_t now = session_now_us();
    size_t n = 0;
    while (n < capacity && line.count > 0) {
        const HeldByte& held = line.ring[line.head];
        if (held.due_us > now || (n > 0 && held.speed != link.host_speed))
            break;
        link.host_speed = held.speed;
        buffer[n++] = held.value;
        line.head = (line.head + 1) % HELD_BYTES;
        --line.count;
    }
    return static_cast<int>(n);
}

int wait_pty_paced(SimLink& link, int timeout_ms, uint8_t* buffer, size_t capacity)
{
    PacedLine& line = *link.paced;
    int n = take_paced(link, buffer, capacity);
    if (n > 0)
        return n;
    int64_t timeout_ns = timeout_ms * 1'000'000LL;
    if (line.count > 0) {
        int64_t until_ns = (line.ring[line.head].due_us - session_now_us()) * 1000;
        if (until_ns < timeout_ns)
            timeout_ns = until_ns < 0 ? 0 : until_ns;
    }
    uint8_t raw[4096];
    size_t room = HELD_BYTES - line.count < sizeof raw ? HELD_BYTES - line.count : sizeof raw;
    int got = room > 0 ? wait_pty(link, timeout_ns, raw, room) : 0;
    if (got < 0)
        return -1;
    int64_t now_ns = session_now_us() * 1000;
    for (int i = 0; i < got; ++i) {
        int64_t byte_ns = link.host_speed > 0 ? 10'000'000'000LL / link.host_speed : 0;
        line.wire_free_ns = (line.wire_free_ns > now_ns ? line.wire_free_ns : now_ns) + byte_ns;
        HeldByte& held = line.ring[(line.head + line.count) % HELD_BYTES];
        held = HeldByte{raw[i], link.host_speed, line.wire_free_ns / 1000};
        ++line.count;
    }
    return take_paced(link, buffer, capacity);
}

// A device that hung up or failed reads as readable: its read tells.
int wait_device(SimLink& link, int timeout_ms, uint8_t* buffer, size_t capacity)
{
    HostWaitFd device = {link.fd, HOST_WAIT_READABLE, 0};
    int r = host_wait_for_events(&device, 1, timeout_ms * 1'000'000LL);
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    if (r == 0)
        return 0;
    ssize_t n = read(link.fd, buffer, capacity);
    if (n < 0)
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    return static_cast<int>(n);
}

} // namespace

int link_open_pty(SimLink& link, std::string* error)
{
    link = SimLink{};
    int fd = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 || grantpt(fd) != 0 || unlockpt(fd) != 0) {
        *error = std::string("cannot open a pseudo-terminal: ") + strerror(errno);
        if (fd >= 0)
            close(fd);
        return 1;
    }
    link.fd = fd;
    link.pty = true;
    link.path = ptsname(fd);
    int slave = open(link.path.c_str(), O_RDWR | O_NOCTTY);
    if (slave < 0 || tty_make_raw(slave) != 0) {
        *error = link.path + ": " + strerror(errno);
        if (slave >= 0)
            close(slave);
        link_close(link);
        return 1;
    }
    close(slave);
    return 0;
}

void link_keep_line_time(SimLink& link)
{
    if (link.pty && !link.paced)
        link.paced = std::make_unique<PacedLine>();
}

int link_open_device(SimLink& link, const std::string& path, uint32_t rate, std::string* error)
{
    link = SimLink{};
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        *error = path + ": " + strerror(errno);
        return 1;
    }
    if (tty_make_raw(fd) != 0 || host_tty_set_speed(fd, rate) != 0) {
        *error = path + ": " + strerror(errno);
        close(fd);
        return 1;
    }
    link.fd = fd;
    link.path = path;
    link.host_holds = true;
    link.host_speed = rate;
    return 0;
}

int link_wait(SimLink& link, int timeout_ms, uint8_t* buffer, size_t capacity)
{
    if (link.socket)
        return socket_link_wait(link, timeout_ms, buffer, capacity);
    if (link.fd < 0)
        return -1;
    if (link.paced)
        return wait_pty_paced(link, timeout_ms, buffer, capacity);
    return link.pty ? wait_pty(link, timeout_ms * 1'000'000LL, buffer, capacity)
                    : wait_device(link, timeout_ms, buffer, capacity);
}

size_t link_write(SimLink& link, const uint8_t* bytes, size_t count)
{
    if (link.socket)
        return socket_link_write(link, bytes, count);
    if (link.fd < 0)
        return 0;
    // Whether a host holds a pseudo-terminal, its last wait saw (moments
    // ago: replies go out between waits).
    if (link.pty && !link.host_holds)
        return 0;
    size_t done = 0;
    int stalls = 0;
    while (done < count) {
        ssize_t n = write(link.fd, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EINTR) && ++stalls < 200) {
            pause_ms(1);
            continue;
        }
        return done;
    }
    return done;
}

int link_set_rate(SimLink& link, uint32_t rate)
{
    if (link_shows_host(link) || link.fd < 0)
        return 0;
    tty_drain(link.fd);
    return host_tty_set_speed(link.fd, rate);
}

void link_close(SimLink& link)
{
    if (link.socket)
        socket_link_close(link);
    if (link.fd >= 0)
        close(link.fd);
    link.fd = -1;
    link.host_holds = false;
}
