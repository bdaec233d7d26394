#include "datafile/file_header.h"

#include "platform/console.h"
#include "platform/files.h"
#include "settings/run_settings.h"

FileInfo file_info;

const char* const DATA_KIND_TEXT[DATA_KIND_COUNT] = {"SYSTEM", " PCM  ", "PRESET", " DEMO ", " IPL  "};

static_assert(MAX_DECLARED_SIZE - 1 + IPL_HEADER_OFFSET + 1 <= FILE_IMAGE_CAPACITY,
              "the file service holds the longest file the program reads");

uint32_t file_read_limit()
{
    uint32_t longest = MAX_DECLARED_SIZE - 1;
    if (run_settings.flags & OPT_IPL)
        longest += IPL_HEADER_OFFSET;
    return longest + 1;
}

int read_file_header(DosFile* file)
{
    int id;
    if (run_settings.flags & OPT_IPL) {
        // A position that cannot be reached reads as the end of the file.
        id = file_seek(file, IPL_HEADER_OFFSET) == 0 ? file_getc(file) : -1;
    } else {
        file_rewind(file);
        id = file_getc(file);
    }
    if (id != 0) {
        con_printf("Illegal ID 1st Data=%02XH\n", id);
        return 1;
    }

    int attribute = file_getc(file);
    if (attribute < SYSTEM || attribute > IPL) {
        con_printf("Bad Attribute=%02XH\n", attribute);
        return 1;
    }
    file_info.kind = static_cast<int8_t>(attribute);

    // Version and size are read without an end-of-file test: a missing byte
    // keeps the low eight bits of -1, 0xFF, in its own place.
    int major = file_getc(file);
    int minor = file_getc(file);
    file_info.version = static_cast<int16_t>(((major & 0xFF) << 8) | (minor & 0xFF));

    uint32_t size = 0;
    for (int i = 0; i < 4; ++i)
        size = (size << 8) | static_cast<uint32_t>(file_getc(file) & 0xFF);
    if (size > MAX_DECLARED_SIZE) {
        con_printf("File Format Size Over=%06lXH\n", static_cast<unsigned long>(size));
        return 1;
    }
    file_info.declared_size = size;

    con_printf("<FILE>\n");
    con_printf(" Attr=%02XH\n", file_info.kind);
    con_printf(" Ver.=%02d.%02d\n", file_info.version >> 8, file_info.version & 0xFF);
    return 0;
}

int check_file_length(DosFile* file)
{
    // 64 bits: in 32, a file of 4 GiB - 1 bytes would match a declared size of 0.
    uint64_t expected = file_length(file) + 1;
    if (expected != file_info.declared_size) {
        con_printf("Different Parameter Size=%08lXH\n", static_cast<unsigned long>(file_info.declared_size));
        return 1;
    }
    return 0;
}
