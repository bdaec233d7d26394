#include "datafile/header_check.h"

#include <cstdio>

const char* const DATA_KIND_TEXT[DATA_KIND_COUNT] = {"SYSTEM", " PCM  ", "PRESET", " DEMO ", " IPL  "};
const char* const DATA_KIND_NAME[DATA_KIND_COUNT] = {"SYSTEM", "PCM", "PRESET", "DEMO", "IPL"};

namespace {

// A byte's value as the messages show it: a 16-bit number, so that the
// end of the file, -1, shows as FFFF.
uint32_t as_shown(int value)
{
    return static_cast<uint16_t>(value);
}

} // namespace

HeaderCheck check_header(const int header[HEADER_BYTES])
{
    HeaderCheck check{};
    check.examined = 1;
    if (header[0] != 0) {
        check.verdict = FILE_BAD_ID;
        check.shown = as_shown(header[0]);
        return check;
    }
    check.examined = 2;
    int attribute = header[1];
    if (attribute < SYSTEM || attribute > IPL) {
        check.verdict = FILE_BAD_ATTRIBUTE;
        check.shown = as_shown(attribute);
        return check;
    }
    check.examined = HEADER_BYTES;
    check.info.kind = static_cast<int8_t>(attribute);
    // A missing byte keeps the low eight bits of -1, 0xFF, in its own place.
    check.info.version = static_cast<int16_t>(((header[2] & 0xFF) << 8) | (header[3] & 0xFF));
    uint32_t size = 0;
    for (int i = 4; i < HEADER_BYTES; ++i)
        size = (size << 8) | static_cast<uint32_t>(header[i] & 0xFF);
    check.info.declared_size = size;
    if (size > MAX_DECLARED_SIZE) {
        check.verdict = FILE_SIZE_OVER;
        check.shown = size;
        return check;
    }
    check.verdict = FILE_ACCEPTED;
    return check;
}

FileVerdict check_length(uint64_t length, uint32_t declared_size)
{
    // 64 bits: in 32, a file of 4 GiB - 1 bytes would match a declared size of 0.
    return length + 1 == declared_size ? FILE_ACCEPTED : FILE_LENGTH_DIFFERS;
}

void refusal_text(FileVerdict verdict, uint32_t shown, char* text)
{
    unsigned long value = shown;
    switch (verdict) {
    case FILE_BAD_ID:
        std::snprintf(text, REFUSAL_TEXT_SIZE, "Illegal ID 1st Data=%02lXH", value);
        return;
    case FILE_BAD_ATTRIBUTE:
        std::snprintf(text, REFUSAL_TEXT_SIZE, "Bad Attribute=%02lXH", value);
        return;
    case FILE_SIZE_OVER:
        std::snprintf(text, REFUSAL_TEXT_SIZE, "File Format Size Over=%06lXH", value);
        return;
    case FILE_LENGTH_DIFFERS:
        std::snprintf(text, REFUSAL_TEXT_SIZE, "Different Parameter Size=%08lXH", value);
        return;
    case FILE_ACCEPTED:
        break;
    }
    text[0] = '\0';
}

void version_text(int16_t version, char* text)
{
    std::snprintf(text, VERSION_TEXT_SIZE, "%02d.%02d", version >> 8, version & 0xFF);
}
