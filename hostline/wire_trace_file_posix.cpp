// The wire trace's file on a POSIX host.
#include "hostline/wire_trace_file.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hostline/tty_twin_name.h"
#include "hostline/wire_trace_pipe_posix.h"

namespace {

// What the console keeps of a pipe it shares with the trace: its text of
// a whole load of the largest image, a packet counter each packet, fits.
constexpr size_t CONSOLE_ROOM = 16384;

} // namespace

const char* wire_trace_file_path()
{
    const char* path = getenv("DUMPUTIL_TRACE");
    return path != nullptr && *path != '\0' ? path : nullptr;
}

bool wire_trace_file_same_file(const char* path, const char* other)
{
    struct stat a, b;
    return stat(path, &a) == 0 && S_ISREG(a.st_mode) && stat(other, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

// By device number first; the call-out twin of a dial-in device has a
// number of its own, and only its name tells.
bool wire_trace_file_is_device(const char* path, const char* device)
{
    struct stat a, b;
    if (stat(path, &a) != 0 || !S_ISCHR(a.st_mode) || stat(device, &b) != 0 || !S_ISCHR(b.st_mode))
        return false;
    if (a.st_rdev == b.st_rdev)
        return true;
    char real_path[PATH_MAX], real_device[PATH_MAX];
    return realpath(path, real_path) != nullptr && realpath(device, real_device) != nullptr &&
           tty_names_are_twins(real_path, real_device);
}

// Without O_TRUNC: the file may be the one the program loads, which is
// known for certain only later. Without blocking: a FIFO that nobody reads
// refuses at once instead of holding the program in open. The descriptor
// stays non-blocking: a reader that falls behind costs lines of the
// trace, never the load's time.
intptr_t wire_trace_file_open(const char* path, const char** reason)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        struct stat status;
        if (errno == ENXIO && stat(path, &status) == 0 && S_ISFIFO(status.st_mode))
            *reason = "a FIFO that nobody reads";
        else
            *reason = strerror(errno);
        return -1;
    }
    return fd;
}

bool wire_trace_file_identity(intptr_t file, uint64_t* volume, uint64_t* index)
{
    struct stat status;
    if (fstat(static_cast<int>(file), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    *volume = static_cast<uint64_t>(status.st_dev);
    *index = static_cast<uint64_t>(status.st_ino);
    return true;
}

size_t wire_trace_file_whole_write_max(intptr_t file)
{
    struct stat status;
    if (fstat(static_cast<int>(file), &status) != 0 || !S_ISFIFO(status.st_mode))
        return 0;
    long whole = fpathconf(static_cast<int>(file), _PC_PIPE_BUF);
    // The least that POSIX grants.
    return whole > 0 ? static_cast<size_t>(whole) : 512;
}

size_t wire_trace_file_room(intptr_t file)
{
    int fd = static_cast<int>(file);
    struct stat trace_status;
    if (fstat(fd, &trace_status) != 0 || !S_ISFIFO(trace_status.st_mode))
        return SIZE_MAX;
    bool shared = false;
    const int streams[] = {STDOUT_FILENO, STDERR_FILENO};
    for (int stream : streams) {
        struct stat status;
        if (fstat(stream, &status) == 0 && status.st_dev == trace_status.st_dev && status.st_ino == trace_status.st_ino)
            shared = true;
    }
    size_t waiting = 0, capacity = 0;
    if (!shared || !wire_trace_pipe_fill(fd, &waiting, &capacity))
        return SIZE_MAX;
    return waiting + CONSOLE_ROOM < capacity ? capacity - waiting - CONSOLE_ROOM : 0;
}

bool wire_trace_file_empty(intptr_t file, const char** reason)
{
    while (ftruncate(static_cast<int>(file), 0) != 0) {
        if (errno != EINTR) {
            *reason = strerror(errno);
            return false;
        }
    }
    return true;
}

bool wire_trace_file_write(intptr_t file, const char* data, size_t size, size_t* written, const char** reason)
{
    *written = 0;
    while (*written < size) {
        ssize_t n = write(static_cast<int>(file), data + *written, size - *written);
        if (n < 0 && errno == EINTR)
            continue;
        // No room now: what is left waits, or is left out.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true;
        if (n <= 0) {
            *reason = n < 0 ? strerror(errno) : "the file took no more bytes";
            return false;
        }
        *written += static_cast<size_t>(n);
    }
    return true;
}

void wire_trace_file_close(intptr_t file)
{
    close(static_cast<int>(file));
}
