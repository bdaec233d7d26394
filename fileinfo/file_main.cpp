// dumputil-file: what a system data file is, whether dumputil takes it and
// how long its load takes, told without an instrument; and sample images
// for rehearsals. It reads a file's header and size alone and opens no port.
#include <cstdio>
#include <cstring>

#include "fileinfo/file_report.h"
#include "fileinfo/image_making.h"
#include "platform/program_arguments.h"
#include "platform/stdio_text.h"
#include "version.h"

namespace {

const char USAGE[] =
    "Usage: dumputil-file [--ipl] FILE...\n"
    "       dumputil-file --make KIND VERSION SIZE OUT [--seed N]\n"
    "       dumputil-file --help | --version\n"
    "\n"
    "Tells for each system data file what dumputil makes of it: its kind,\n"
    "attribute and version, its declared and actual size, where its header\n"
    "stands, its packets, whether dumputil loads it or the message with which\n"
    "dumputil refuses it, and the least time a load takes at each rate, without\n"
    "/W and with /W1 to /W9. Only the header and the file's size are read; no\n"
    "port is opened. Exit code 0 when dumputil loads every file (a file of\n"
    "version 00.00 or with a major of 128 to 255 only with /A, as its verdict\n"
    "says), 1 otherwise.\n"
    "  --ipl      the header stands at offset 8192, as dumputil reads it with /I\n"
    "\n"
    "--make writes a valid image for rehearsals into OUT, a new file: when OUT\n"
    "exists or is a directory or a device, nothing is written and the exit\n"
    "code is 1. The header stands at offset 0 and declares SIZE + 1; the body\n"
    "is pseudo-random, the same for the same seed.\n"
    "  KIND       SYSTEM, PCM, PRESET, DEMO or IPL (in any case), or 0 to 4\n"
    "  VERSION    MAJOR.MINOR, major 0 to 127, minor 0 to 255: 1.05 is the\n"
    "             version 01.05; dumputil loads 0.0 only with /A\n"
    "  SIZE       the image's length in bytes, 8 to 524287\n"
    "  --seed N   the body's seed, 0 to 4294967295 or 0x0 to 0xFFFFFFFF (default 1)\n"
    "\n"
    "Example: dumputil-file --make PRESET 1.05 40000 PRESET.BIN\n"
    "         dumputil-file PRESET.BIN\n";

int usage_error(const char* what, const char* arg)
{
    std::fprintf(stderr, "dumputil-file: %s: %s\n%s", what, arg, USAGE);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    program_arguments(&argc, &argv);
    stdio_text_as_utf8();
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        std::fputs(USAGE, stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("dumputil-file %s\n", DUMPUTIL_VERSION);
        return 0;
    }
    if (argc > 1 && std::strcmp(argv[1], "--make") == 0)
        return make_image_command(argc - 2, argv + 2, stdout, stderr);

    bool ipl = false;
    int files = 0;
    bool options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!options_end && std::strcmp(arg, "--") == 0)
            options_end = true;
        else if (!options_end && std::strcmp(arg, "--ipl") == 0)
            ipl = true;
        else if (!options_end && std::strcmp(arg, "--make") == 0)
            return usage_error("--make must be the first argument", arg);
        else if (!options_end && arg[0] == '-' && arg[1] != '\0')
            return usage_error("unknown option (name a file that begins with - as ./-name)", arg);
        else
            ++files;
    }
    if (files == 0) {
        std::fprintf(stderr, "dumputil-file: no file named\n%s", USAGE);
        return 2;
    }

    int status = 0;
    int reported = 0;
    options_end = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (!options_end && (std::strcmp(arg, "--") == 0 || std::strcmp(arg, "--ipl") == 0)) {
            options_end = std::strcmp(arg, "--") == 0;
            continue;
        }
        if (reported++ > 0)
            std::fputc('\n', stdout);
        if (report_file(stdout, arg, ipl) != 0)
            status = 1;
    }
    return status;
}
