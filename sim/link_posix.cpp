#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include "hostline/host_tty_speed.h"
#include "sim/link.h"

namespace {

// While no host holds a pseudo-terminal its master polls POLLHUP at once:
// this pause keeps the wait from spinning.
constexpr int NO_HOST_PAUSE_MS = 10;

void pause_ms(int ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

void sample_speed(SimLink& link)
{
    uint32_t speed = 0;
    if (host_tty_get_speed(link.fd, &speed) == 0)
        link.host_speed = speed;
    link.speed_fresh = true;
}

int wait_pty(SimLink& link, int timeout_ms, uint8_t* buffer, size_t capacity)
{
    struct pollfd p = {link.fd, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    if (p.revents & POLLHUP) {
        link.host_holds = false;
        if (!(p.revents & POLLIN)) {
            link.speed_fresh = false;
            pause_ms(timeout_ms < NO_HOST_PAUSE_MS ? timeout_ms : NO_HOST_PAUSE_MS);
            return 0;
        }
        // Bytes the host wrote just before it closed came at the speed last
        // seen while it held the line (its close may have restored another).
        // A host that opened, wrote and closed between two wakes was never
        // seen: the line's settings now are all that is left of it.
        if (!link.speed_fresh)
            sample_speed(link);
    } else {
        link.host_holds = true;
        sample_speed(link);
    }
    if (!(p.revents & POLLIN))
        return 0;
    ssize_t n = read(link.fd, buffer, capacity);
    if (n < 0) {
        if (errno == EIO) {
            link.host_holds = false;
            return 0;
        }
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    }
    return static_cast<int>(n);
}

int wait_device(SimLink& link, int timeout_ms, uint8_t* buffer, size_t capacity)
{
    struct pollfd p = {link.fd, POLLIN, 0};
    int r = poll(&p, 1, timeout_ms);
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    if (p.revents & (POLLERR | POLLNVAL))
        return -1;
    if (!(p.revents & POLLIN))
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
    if (link.fd < 0)
        return -1;
    return link.pty ? wait_pty(link, timeout_ms, buffer, capacity)
                    : wait_device(link, timeout_ms, buffer, capacity);
}

size_t link_write(SimLink& link, const uint8_t* bytes, size_t count)
{
    if (link.fd < 0)
        return 0;
    if (link.pty) {
        struct pollfd p = {link.fd, POLLOUT, 0};
        poll(&p, 1, 0);
        if (p.revents & POLLHUP) {
            link.host_holds = false;
            return 0;
        }
    }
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
    if (link.pty || link.fd < 0)
        return 0;
    tty_drain(link.fd);
    return host_tty_set_speed(link.fd, rate);
}

void link_close(SimLink& link)
{
    if (link.fd >= 0)
        close(link.fd);
    link.fd = -1;
    link.host_holds = false;
}
