// Hand-made host messages for the instrument's tests: a small encoder of
// the test's own, checked against the worked example in the decoder tests.
#pragma once
#include <cstdint>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline Bytes sim_block(int number, const Bytes& data)
{
    Bytes packed;
    for (size_t at = 0; at < data.size(); at += 7) {
        size_t m = data.size() - at < 7 ? data.size() - at : 7;
        uint8_t high = 0;
        for (size_t k = 0; k < m; ++k)
            high = static_cast<uint8_t>(high | ((data[at + k] >> 7) << k));
        packed.push_back(high);
        for (size_t k = 0; k < m; ++k)
            packed.push_back(data[at + k] & 0x7F);
    }
    unsigned sum = 0;
    for (uint8_t b : packed)
        sum += b;
    int e = static_cast<int>(packed.size());
    Bytes m = {0xF0, 0x42, 0x23, 0x4C, 0x04, static_cast<uint8_t>(number & 0x7F),
               static_cast<uint8_t>(number >> 7), static_cast<uint8_t>(e & 0x7F), static_cast<uint8_t>(e >> 7)};
    m.reserve(m.size() + packed.size() + 2);
    for (uint8_t b : packed)
        m.push_back(b);
    m.push_back(static_cast<uint8_t>(-sum & 0x7F));
    m.push_back(0xF7);
    return m;
}

// The stream of a file as the host sends it: the first byte as 0xFF (not
// for an IPL image) and a checksum byte that makes the sum 0xFF (0x00).
inline Bytes sim_stream(const Bytes& file, bool ipl = false)
{
    Bytes s = file;
    if (!ipl)
        s[0] = 0xFF;
    unsigned sum = 0;
    for (uint8_t b : s)
        sum += b;
    s.push_back(static_cast<uint8_t>((ipl ? 0x00 : 0xFF) - sum));
    return s;
}

// The data block messages of a stream, numbered down to 0.
inline std::vector<Bytes> sim_packets(const Bytes& stream)
{
    std::vector<Bytes> blocks;
    size_t count = (stream.size() + 1023) / 1024;
    for (size_t i = 0; i < count; ++i) {
        size_t at = i * 1024;
        size_t n = stream.size() - at < 1024 ? stream.size() - at : 1024;
        blocks.push_back(sim_block(static_cast<int>(count - 1 - i),
                                   Bytes(stream.begin() + static_cast<long>(at),
                                         stream.begin() + static_cast<long>(at + n))));
    }
    return blocks;
}

// A valid file of length bytes: header 00, kind, version 01.02, size, body.
inline Bytes sim_file(size_t length, uint8_t kind = 0)
{
    Bytes f(length);
    uint32_t size = static_cast<uint32_t>(length + 1);
    f[1] = kind;
    f[2] = 1;
    f[3] = 2;
    f[4] = static_cast<uint8_t>(size >> 24);
    f[5] = static_cast<uint8_t>(size >> 16);
    f[6] = static_cast<uint8_t>(size >> 8);
    f[7] = static_cast<uint8_t>(size);
    for (size_t i = 8; i < length; ++i)
        f[i] = static_cast<uint8_t>(i * 37 + 11);
    return f;
}

const Bytes VERSION_REQUEST = {0xF0, 0x42, 0x23, 0x4C, 0x00, 0xF7};
const Bytes IDENTITY_REQUEST = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
inline Bytes rate_change(uint8_t channel, uint8_t value)
{
    return {0xF0, 0x42, static_cast<uint8_t>(0x30 | channel), 0x4C, 0x02, value, 0xF7};
}
inline Bytes prepare(uint8_t kind) { return {0xF0, 0x42, 0x23, 0x4C, 0x02, kind, 0xF7}; }
const Bytes RESTART = {0xF0, 0x42, 0x23, 0x4C, 0x05, 0xF7};
const Bytes FACTORY = {0xF0, 0x42, 0x23, 0x4C, 0x06, 0xF7};

// The worked example: the file 00 00 01 02 00 00 00 09 as one packet.
const Bytes EXAMPLE_FILE = {0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x09};
const Bytes EXAMPLE_BLOCK = {0xF0, 0x42, 0x23, 0x4C, 0x04, 0x00, 0x00, 0x0B, 0x00, 0x01, 0x7F,
                             0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x02, 0x09, 0x74, 0x7E, 0xF7};
