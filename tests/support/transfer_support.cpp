// The fixtures and images; the host's temporary folders and stream capture
// are in transfer_support_<platform>.cpp.
#include "tests/support/transfer_support.h"

#include <cstdio>
#include <stdexcept>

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
