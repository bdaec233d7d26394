// The host's side of the test support on Windows: temporary folders and
// the capture of a standard stream.
#include "tests/support/transfer_support.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <io.h>
#include <stdexcept>
#include <sys/stat.h>

#include "tests/support/child_win32.h"
#include "tests/support/line_ends.h"

namespace {

// Removed at exit by the process that made them: a child leaves the
// test's folders to the test.
std::vector<std::string>& dirs_to_remove()
{
    static std::vector<std::string> dirs;
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit([] {
            for (const auto& dir : dirs_to_remove()) {
                std::error_code ignored;
                std::filesystem::remove_all(dir, ignored);
            }
        });
    }
    return dirs;
}

void set_std_handle(int fd)
{
    SetStdHandle(fd == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
}

} // namespace

// The test's folder under its name for the children (child_win32.h): a
// child that runs the test again finds the folders made before its call
// with their files, as a forked child would.
std::string fixture_dir()
{
    std::filesystem::path dir = std::filesystem::temp_directory_path() / child_scoped_name("test");
    std::error_code error;
    if (running_as_child() && std::filesystem::is_directory(dir, error))
        return dir.string();
    // Left by a child that ended without its exit handlers.
    std::filesystem::remove_all(dir, error);
    if (!std::filesystem::create_directory(dir, error))
        throw std::runtime_error("cannot make " + dir.string());
    dirs_to_remove().push_back(dir.string());
    return dir.string();
}

// The stream keeps text mode, as a console program's standard streams have
// it, while it goes into the file; the file is read back as it is.
StreamCapture::StreamCapture(int fd) : fd_(fd)
{
    std::fflush(nullptr);
    saved_ = _dup(fd);
    static unsigned count = 0;
    std::string path = (std::filesystem::temp_directory_path() /
                        ("dumputil-capture-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(count++)))
                           .string();
    capture_fd_ = _open(path.c_str(), _O_RDWR | _O_CREAT | _O_TRUNC | _O_TEMPORARY, _S_IREAD | _S_IWRITE);
    if (capture_fd_ < 0)
        throw std::runtime_error("cannot make " + path);
    _dup2(capture_fd_, fd);
    set_std_handle(fd);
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
    _dup2(saved_, fd_);
    _close(saved_);
    set_std_handle(fd_);
    _setmode(capture_fd_, _O_BINARY);
    _lseek(capture_fd_, 0, SEEK_SET);
    char buffer[4096];
    int n;
    while ((n = _read(capture_fd_, buffer, sizeof buffer)) > 0)
        text_.append(buffer, static_cast<size_t>(n));
    _close(capture_fd_);
    text_ = with_lf_line_ends(text_);
    return text_;
}
