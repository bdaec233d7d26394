// Support for the transfer, load and end-to-end tests: fixture files in a
// temporary folder, system images and the stream a transfer makes of them,
// and capture of standard output.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// A new folder under the host's temporary folder ($TMPDIR or /tmp on
// POSIX), removed with its files when the process that made it exits.
std::string fixture_dir();
std::string write_fixture(const std::string& dir, const std::string& name, const Bytes& bytes);

// A file of length bytes with a valid header at header_offset (0, or 8192
// for IPL images): ID 0x00, the kind, the version, declared size length + 1;
// the body is a byte pattern from seed that uses all 256 values.
Bytes system_image(int kind, uint16_t version, size_t length, uint32_t seed = 1, size_t header_offset = 0);

// What a transfer sends for a file: the file, the ID byte as 0xFF unless
// ipl, then the checksum byte.
Bytes expected_stream(const Bytes& file, bool ipl);

// What a standard stream (fd 1, output, or 2, error) receives goes into
// memory until text(). Lines come back ending in \n, also from a host whose
// console ends them with CR LF.
class StreamCapture {
public:
    explicit StreamCapture(int fd = 1);
    ~StreamCapture();
    StreamCapture(const StreamCapture&) = delete;
    StreamCapture& operator=(const StreamCapture&) = delete;
    std::string text(); // stops the capture; later calls give the same text
private:
    int fd_;
    int saved_ = -1;
    int capture_fd_ = -1;
    bool done_ = false;
    std::string text_;
};
