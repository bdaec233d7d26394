#include "fileinfo/image_making.h"

#include <cerrno>
#include <cstring>

#include "datafile/header_check.h"
#include "datafile/sample_image.h"
#include "fileinfo/new_file.h"

namespace {

constexpr uint32_t DEFAULT_SEED = 1; // as make_image, so that both give the demo's image

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool same_name(const char* typed, const char* name)
{
    for (; *typed && *name; ++typed, ++name)
        if (upper(*typed) != *name)
            return false;
    return *typed == *name;
}

// Decimal digits alone, at most `most`, into *value; the text's rest in *end.
bool read_decimal(const char* text, int most, unsigned long long* value, const char** end)
{
    unsigned long long v = 0;
    int n = 0;
    for (; is_digit(text[n]); ++n) {
        if (n == most)
            return false;
        v = v * 10 + static_cast<unsigned long long>(text[n] - '0');
    }
    *value = v;
    *end = text + n;
    return n > 0;
}

int usage_error(std::FILE* err, const char* what, const char* text)
{
    std::fprintf(err, "dumputil-file: %s: %s\n", what, text);
    return 2;
}

// Nothing was written: what stands at path, or why the host refused.
void report_refusal(std::FILE* err, const char* path, NewFileRefusal refusal)
{
    switch (refusal) {
    case NEW_FILE_EXISTS:
        std::fprintf(err, "dumputil-file: %s: the file exists; --make writes over no file, remove it or name another\n",
                     path);
        return;
    case NEW_FILE_DIRECTORY:
        std::fprintf(err, "dumputil-file: %s: is a %s, not a file: name a new file for the image\n", path,
                     NEW_FILE_DIRECTORY_WORD);
        return;
    case NEW_FILE_DEVICE:
        std::fprintf(err, "dumputil-file: %s: is a device, not a file: name a new file for the image\n", path);
        return;
    case NEW_FILE_DEVICE_NAME:
        std::fprintf(err,
                     "dumputil-file: %s: is a device on Windows, not a file (CON, PRN, AUX, NUL, COM1 to COM9 and "
                     "LPT1 to LPT9 are devices in every folder, with any extension): name a new file for the "
                     "image\n",
                     path);
        return;
    case NEW_FILE_SPECIAL:
        std::fprintf(err, "dumputil-file: %s: is a pipe or a socket, not a file: name a new file for the image\n",
                     path);
        return;
    case NEW_FILE_FAILED:
        break;
    }
    std::fprintf(err, "dumputil-file: %s: %s\n", path, std::strerror(errno));
}

} // namespace

bool read_kind(const char* text, int* kind)
{
    for (int k = 0; k < DATA_KIND_COUNT; ++k) {
        if (same_name(text, DATA_KIND_NAME[k]) || (text[0] == '0' + k && text[1] == '\0')) {
            *kind = k;
            return true;
        }
    }
    return false;
}

bool read_version(const char* text, uint16_t* version)
{
    unsigned long long major = 0;
    unsigned long long minor = 0;
    const char* end = nullptr;
    if (!read_decimal(text, 3, &major, &end) || *end != '.' || major > 255)
        return false;
    if (!read_decimal(end + 1, 3, &minor, &end) || *end != '\0' || minor > 255)
        return false;
    *version = static_cast<uint16_t>(major << 8 | minor);
    return true;
}

bool read_image_size(const char* text, size_t* length)
{
    unsigned long long value = 0;
    const char* end = nullptr;
    if (!read_decimal(text, 6, &value, &end) || *end != '\0')
        return false;
    if (value < SAMPLE_IMAGE_SHORTEST || value > SAMPLE_IMAGE_LONGEST)
        return false;
    *length = static_cast<size_t>(value);
    return true;
}

bool read_seed(const char* text, uint32_t* seed)
{
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        const char* p = text + 2;
        uint32_t value = 0;
        int n = 0;
        for (; *p; ++p, ++n) {
            char c = upper(*p);
            int digit = is_digit(c) ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
            if (digit < 0 || n == 8)
                return false;
            value = value << 4 | static_cast<uint32_t>(digit);
        }
        *seed = value;
        return n > 0;
    }
    unsigned long long value = 0;
    const char* end = nullptr;
    if (!read_decimal(text, 10, &value, &end) || *end != '\0' || value > 0xFFFFFFFFull)
        return false;
    *seed = static_cast<uint32_t>(value);
    return true;
}

int make_image_command(int count, char** args, std::FILE* out, std::FILE* err)
{
    const char* words[4] = {};
    int given = 0;
    uint32_t seed = DEFAULT_SEED;
    for (int i = 0; i < count; ++i) {
        const char* arg = args[i];
        if (std::strcmp(arg, "--seed") == 0 || std::strncmp(arg, "--seed=", 7) == 0) {
            const char* value = arg[6] == '=' ? arg + 7 : (i + 1 < count ? args[++i] : nullptr);
            if (value == nullptr)
                return usage_error(err, "--seed", "needs a value");
            if (!read_seed(value, &seed))
                return usage_error(err, "--seed must be 0 to 4294967295, or 0x0 to 0xFFFFFFFF", value);
            continue;
        }
        if (given == 4)
            return usage_error(err, "--make takes KIND VERSION SIZE OUT alone; one word too many", arg);
        words[given++] = arg;
    }
    if (given < 4) {
        std::fprintf(err, "dumputil-file: --make needs KIND VERSION SIZE OUT, e.g. "
                          "--make PRESET 1.05 40000 PRESET.BIN\n");
        return 2;
    }
    int kind = 0;
    uint16_t version = 0;
    size_t length = 0;
    if (!read_kind(words[0], &kind))
        return usage_error(err, "KIND must be SYSTEM, PCM, PRESET, DEMO or IPL (in any case), or 0 to 4", words[0]);
    if (!read_version(words[1], &version))
        return usage_error(err, "VERSION must be MAJOR.MINOR, major 0 to 127 and minor 0 to 255 (1.05 is 01.05)",
                           words[1]);
    if (version > 0x7FFF)
        return usage_error(err,
                           "VERSION's major must be 0 to 127 (dumputil reads a major of 128 to 255 as a negative "
                           "version, and loads such an image only with /A)",
                           words[1]);
    if (!read_image_size(words[2], &length))
        return usage_error(err, "SIZE must be 8 to 524287, the image's length in bytes", words[2]);
    const char* path = words[3];
    if (path[0] == '\0')
        return usage_error(err, "OUT", "names no file");

    NewFileRefusal refusal = NEW_FILE_FAILED;
    std::FILE* file = create_new_file(path, &refusal);
    if (file == nullptr) {
        report_refusal(err, path, refusal);
        return 1;
    }
    int failed = put_sample_image(file, kind, version, length, seed);
    int error = errno;
    if (std::fclose(file) != 0 && !failed) {
        failed = 1;
        error = errno;
    }
    if (failed) {
        // The file is this run's own: a part of an image must not pass for one.
        std::remove(path);
        std::fprintf(err, "dumputil-file: %s: %s\n", path, std::strerror(error));
        return 1;
    }
    char shown[VERSION_TEXT_SIZE];
    version_text(static_cast<int16_t>(version), shown);
    std::fprintf(out, "%s: %s image, version %s, %lu bytes (declared size %lu)\n", path, DATA_KIND_NAME[kind],
                 shown, static_cast<unsigned long>(length), static_cast<unsigned long>(length + 1));
    if (loads_only_with_a(static_cast<int16_t>(version)))
        std::fprintf(err,
                     "dumputil-file: %s: warning: version 00.00 is never newer than an empty slot (00.00) or a "
                     "version 00.01 to 127.255: dumputil loads it only with /A\n",
                     path);
    return 0;
}
