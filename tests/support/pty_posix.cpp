#include "tests/support/pty.h"

#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "hostline/host_wait_posix.h"

PtyPair::PtyPair()
{
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
        throw std::runtime_error("cannot open a pseudo-terminal");
    slave_path = ptsname(master);
    // Raw slave, so that nothing is echoed or translated before the program
    // under test sets it up.
    int slave = open(slave_path.c_str(), O_RDWR | O_NOCTTY);
    if (slave >= 0) {
        struct termios tio;
        tcgetattr(slave, &tio);
        cfmakeraw(&tio);
        tcsetattr(slave, TCSANOW, &tio);
        close(slave);
    }
}

PtyPair::~PtyPair()
{
    if (master >= 0)
        close(master);
}

std::string read_for(int fd, size_t count, int timeout_ms)
{
    std::string data;
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (data.size() < count) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long elapsed = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (elapsed >= timeout_ms)
            break;
        HostWaitFd p = {fd, HOST_WAIT_READABLE, 0};
        if (host_wait_for_events(&p, 1, (timeout_ms - elapsed) * 1'000'000LL) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            // A master whose slave is not open (yet, or any more) reads as
            // readable and its read fails (EIO); wait for the slave to come.
            struct timespec pause = {0, 5'000'000};
            nanosleep(&pause, nullptr);
            continue;
        }
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}
