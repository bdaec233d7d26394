// The socket line: a host's serial port carried in frames over TCP
// (sim/socket_frames.h), one host at a time. The frames' bytes reach the
// instrument at the times a UART would deliver them (sim/socket_line.h);
// replies go back at once, as a pseudo-terminal passes them.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "hostline/host_wait_posix.h"
#include "sim/link.h"
#include "sim/session.h"

namespace {

// Stalls of 1 ms a reply may wait for room in the connection before the
// rest of it is given up, as on a pseudo-terminal.
constexpr int WRITE_STALLS = 200;

void set_nonblocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
}

bool parse_address(const std::string& address, sockaddr_in* sa)
{
    size_t colon = address.rfind(':');
    if (colon == std::string::npos || colon + 1 >= address.size())
        return false;
    std::string host = address.substr(0, colon);
    std::string port = address.substr(colon + 1);
    char* end = nullptr;
    long p = strtol(port.c_str(), &end, 10);
    if (*end != '\0' || p < 0 || p > 65535 || port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    *sa = sockaddr_in{};
    sa->sin_family = AF_INET;
    sa->sin_port = htons(static_cast<uint16_t>(p));
    return inet_pton(AF_INET, host.c_str(), &sa->sin_addr) == 1;
}

// The host's connection is gone, or broke the framing: its port closes
// after what is on the wire, and the next host may come.
void drop_host(SimLink& link, const char* why)
{
    if (why)
        fprintf(stderr, "q7sim: %s: %s; connection closed\n", link.path.c_str(), why);
    socket_line_lost(link.socket->line, session_now_us());
    close(link.fd);
    link.fd = -1;
}

void take_connection(SimLink& link)
{
    int fd = accept(link.socket->listen_fd, nullptr, nullptr);
    if (fd < 0)
        return;
    // One host at a time, as a port that another program holds.
    if (link.fd >= 0) {
        close(fd);
        return;
    }
    set_nonblocking(fd);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    link.fd = fd;
    frame_decoder_reset(link.socket->decoder);
}

void read_frames(SimLink& link)
{
    SocketSide& side = *link.socket;
    size_t room = socket_link_room(side);
    if (room == 0)
        return;
    uint8_t buffer[8192];
    size_t want = room < sizeof buffer ? room : sizeof buffer;
    ssize_t n = read(link.fd, buffer, want);
    if (n == 0) {
        drop_host(link, nullptr);
        return;
    }
    if (n < 0) {
        if (errno != EAGAIN && errno != EINTR)
            drop_host(link, nullptr);
        return;
    }
    int64_t now = session_now_us();
    size_t at = 0;
    while (at < static_cast<size_t>(n)) {
        FrameStep step;
        at += frame_feed(side.decoder, buffer + at, static_cast<size_t>(n) - at, &step);
        if (step == FRAME_BAD) {
            drop_host(link, "a frame of no known shape");
            return;
        }
        if (step != FRAME_READY)
            continue;
        const char* reason = nullptr;
        if (socket_line_take_frame(side.line, side.decoder.frame, now, &reason) != 0) {
            drop_host(link, reason);
            return;
        }
    }
}

} // namespace

int link_open_socket(SimLink& link, const std::string& address, std::string* error)
{
    link = SimLink{};
    sockaddr_in sa;
    if (!parse_address(address, &sa)) {
        *error = address + ": not an address of the form A.B.C.D:PORT";
        return 1;
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    if (fd < 0 || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 4) != 0) {
        *error = address + ": " + strerror(errno);
        if (fd >= 0)
            close(fd);
        return 1;
    }
    socklen_t len = sizeof sa;
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    set_nonblocking(fd);
    char host[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &sa.sin_addr, host, sizeof host);
    link.socket = std::make_unique<SocketSide>();
    link.socket->listen_fd = fd;
    frame_decoder_reset(link.socket->decoder);
    socket_line_reset(link.socket->line);
    link.path = std::string(host) + ":" + std::to_string(ntohs(sa.sin_port));
    return 0;
}

int socket_link_wait(SimLink& link, int timeout_ms, uint8_t* buffer, size_t capacity)
{
    if (link.socket->listen_fd < 0)
        return -1;
    bool changed = false;
    int n = socket_link_take_due(link, session_now_us(), buffer, capacity, &changed);
    if (n > 0 || changed)
        return n;
    int64_t wait_ns = static_cast<int64_t>(timeout_ms) * 1'000'000;
    LineEvent next;
    if (socket_line_peek(link.socket->line, &next)) {
        int64_t until_ns = (next.due_us - session_now_us()) * 1000;
        if (until_ns < wait_ns)
            wait_ns = until_ns < 0 ? 0 : until_ns;
    }
    // A full line reads nothing more until bytes have left it: the host's
    // writes wait in the connection, as in a port's buffers.
    bool can_read = link.fd >= 0 && socket_link_room(*link.socket) > 0;
    HostWaitFd fds[2] = {{link.socket->listen_fd, HOST_WAIT_READABLE, 0},
                         {link.fd, static_cast<unsigned char>(can_read ? HOST_WAIT_READABLE : 0), 0}};
    int r = host_wait_for_events(fds, link.fd >= 0 ? 2 : 1, wait_ns);
    if (r < 0)
        return errno == EINTR ? 0 : -1;
    if (fds[0].ready)
        take_connection(link);
    if (can_read && link.fd >= 0 && fds[1].ready)
        read_frames(link);
    return socket_link_take_due(link, session_now_us(), buffer, capacity, &changed);
}

size_t socket_link_write(SimLink& link, const uint8_t* bytes, size_t count)
{
    // Only to a port that is open as far as the instrument has heard.
    if (link.fd < 0 || !link.host_holds)
        return 0;
    size_t done = 0;
    int stalls = 0;
    uint8_t frame[FRAME_HEADER_BYTES + FRAME_MAX_BYTES];
    while (done < count) {
        size_t part = count - done < FRAME_MAX_BYTES ? count - done : FRAME_MAX_BYTES;
        size_t size = frame_encode(FRAME_BYTES, bytes + done, part, frame);
        size_t sent = 0;
        // A frame goes out whole or the connection is given up: half of one
        // would break the framing.
        while (sent < size) {
            ssize_t w = write(link.fd, frame + sent, size - sent);
            if (w > 0) {
                sent += static_cast<size_t>(w);
                continue;
            }
            if (w < 0 && (errno == EAGAIN || errno == EINTR) && ++stalls < WRITE_STALLS) {
                host_sleep(1'000'000);
                continue;
            }
            drop_host(link, sent == 0 ? "the host takes no more bytes" : "the host stopped taking a frame");
            return done;
        }
        done += part;
    }
    return done;
}

void socket_link_close(SimLink& link)
{
    if (link.socket->listen_fd >= 0)
        close(link.socket->listen_fd);
    link.socket->listen_fd = -1;
}
