#include "datafile/sample_image.h"

#include <cerrno>
#include <cstring>

int put_sample_image(std::FILE* out, int kind, uint16_t version, size_t length, uint32_t seed)
{
    uint32_t declared = static_cast<uint32_t>(length + 1);
    const unsigned char header[8] = {0x00,
                                     static_cast<unsigned char>(kind),
                                     static_cast<unsigned char>(version >> 8),
                                     static_cast<unsigned char>(version),
                                     static_cast<unsigned char>(declared >> 24),
                                     static_cast<unsigned char>(declared >> 16),
                                     static_cast<unsigned char>(declared >> 8),
                                     static_cast<unsigned char>(declared)};
    uint32_t state = seed * 2654435761u + 1u;
    for (size_t i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        int byte = i < sizeof header ? header[i] : static_cast<int>((state >> 16) & 0xFF);
        if (std::fputc(byte, out) == EOF)
            return 1;
    }
    return std::fflush(out) == 0 ? 0 : 1;
}

int write_sample_image(const char* path, int kind, uint16_t version, size_t length, uint32_t seed)
{
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
        return 1;
    }
    int failed = put_sample_image(file, kind, version, length, seed);
    if (std::fclose(file) != 0 || failed) {
        std::fprintf(stderr, "%s: %s\n", path, std::strerror(errno));
        return 1;
    }
    return 0;
}
