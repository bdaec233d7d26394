// The host's side of the test support on POSIX: temporary folders and the
// capture of a standard stream.
#include "tests/support/transfer_support.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace {

std::vector<std::string>& dirs_to_remove()
{
    static std::vector<std::string> dirs;
    static bool registered = false;
    static pid_t owner = getpid();
    if (!registered) {
        registered = true;
        std::atexit([] {
            // A forked child leaves the folders to the process that made them.
            if (getpid() != owner)
                return;
            for (const auto& dir : dirs_to_remove()) {
                std::error_code ignored;
                std::filesystem::remove_all(dir, ignored);
            }
        });
    }
    return dirs;
}

} // namespace

std::string fixture_dir()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/dumputil-test.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    std::string dir(buffer.data());
    dirs_to_remove().push_back(dir);
    return dir;
}

StreamCapture::StreamCapture(int fd) : fd_(fd)
{
    std::fflush(nullptr);
    saved_ = dup(fd);
    capture_fd_ = memfd_create("captured-stream", 0);
    dup2(capture_fd_, fd);
}

StreamCapture::~StreamCapture()
{
    text();
}

std::string StreamCapture::text()
{
    if (done_)
        return text_;
    done_ = true;
    dup2(saved_, fd_);
    close(saved_);
    char buffer[4096];
    ssize_t n;
    off_t offset = 0;
    while ((n = pread(capture_fd_, buffer, sizeof buffer, offset)) > 0) {
        text_.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
    close(capture_fd_);
    return text_;
}
