// make_image FILE KIND MAJOR.MINOR LENGTH [SEED]: writes a sample system data
// file, e.g. `make_image PRESET.BIN 2 1.05 40000`.
#include <cstdio>
#include <cstdlib>

#include "datafile/sample_image.h"

int main(int argc, char** argv)
{
    unsigned major = 0;
    unsigned minor = 0;
    // Major and minor each fill one byte of the version, hence the limit of 255. Both are read as
    // whole numbers: "1.05" gives 1 and 5, stored as 0x0105.
    if (argc < 5 || argc > 6 || std::sscanf(argv[3], "%u.%u", &major, &minor) != 2 || major > 255 ||
        minor > 255) {
        std::fprintf(stderr, "usage: make_image FILE KIND MAJOR.MINOR LENGTH [SEED]\n");
        return 2;
    }
    int kind = std::atoi(argv[2]);
    long length = std::atol(argv[4]);
    if (kind < 0 || kind > 4 || length < 8 || length > 524287) {
        std::fprintf(stderr, "make_image: KIND is 0 to 4, LENGTH 8 to 524287\n");
        return 2;
    }
    // Base 0 lets the seed be written in decimal, in hex with 0x, or in octal with a leading 0.
    // Without the argument it is 1.
    uint32_t seed = argc == 6 ? static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 0)) : 1;
    return write_sample_image(argv[1], kind, static_cast<uint16_t>(major << 8 | minor),
                              static_cast<size_t>(length), seed);
}
