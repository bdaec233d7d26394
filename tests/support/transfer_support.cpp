#include "tests/support/transfer_support.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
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

std::string write_fixture(const std::string& dir, const std::string& name, const Bytes& bytes)
{
    std::string path = dir + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        throw std::runtime_error("cannot write " + path);
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return path;
}

Bytes system_image(int kind, uint16_t version, size_t length, uint32_t seed, size_t header_offset)
{
    Bytes image(length);
    uint32_t state = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        image[i] = static_cast<uint8_t>(state >> 16);
    }
    uint32_t declared = static_cast<uint32_t>(length + 1);
    const uint8_t header[8] = {0x00, static_cast<uint8_t>(kind), static_cast<uint8_t>(version >> 8),
                               static_cast<uint8_t>(version), static_cast<uint8_t>(declared >> 24),
                               static_cast<uint8_t>(declared >> 16), static_cast<uint8_t>(declared >> 8),
                               static_cast<uint8_t>(declared)};
    for (size_t i = 0; i < 8 && header_offset + i < length; ++i)
        image[header_offset + i] = header[i];
    return image;
}

Bytes expected_stream(const Bytes& file, bool ipl)
{
    Bytes stream = file;
    if (!ipl && !stream.empty())
        stream[0] = 0xFF;
    uint8_t sum = 0;
    for (uint8_t byte : file)
        sum = static_cast<uint8_t>(sum + byte);
    // The checksum byte makes the bytes as stored sum to zero.
    stream.push_back(static_cast<uint8_t>(-sum));
    return stream;
}

StdoutCapture::StdoutCapture()
{
    std::fflush(stdout);
    saved_ = dup(1);
    memfd_ = memfd_create("captured-stdout", 0);
    dup2(memfd_, 1);
}

StdoutCapture::~StdoutCapture()
{
    text();
}

std::string StdoutCapture::text()
{
    if (done_)
        return text_;
    done_ = true;
    dup2(saved_, 1);
    close(saved_);
    char buffer[4096];
    ssize_t n;
    off_t offset = 0;
    while ((n = pread(memfd_, buffer, sizeof buffer, offset)) > 0) {
        text_.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
    close(memfd_);
    return text_;
}
