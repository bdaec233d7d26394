#include "fileinfo/file_report.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdint>

#include "datafile/header_check.h"
#include "fileinfo/header_read.h"
#include "fileinfo/load_floor.h"

namespace {

constexpr int MOST_WAIT_MS = 9; // /W9

void field(std::FILE* out, const char* name, const char* format, ...)
{
    std::fprintf(out, "  %-14s ", name);
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    std::fputc('\n', out);
}

// A field whose bytes lie past the file's end shows as "-".
bool complete(const int* bytes, int count)
{
    for (int i = 0; i < count; ++i)
        if (bytes[i] < 0)
            return false;
    return true;
}

void print_fields(std::FILE* out, const HeaderBytes& facts, const HeaderCheck& check, bool ipl)
{
    const int* header = facts.bytes;
    int attribute = header[1];
    if (attribute < 0)
        field(out, "kind", "-");
    else if (attribute < DATA_KIND_COUNT)
        field(out, "kind", "%s", DATA_KIND_NAME[attribute]);
    else
        field(out, "kind", "%d (unknown)", attribute);
    if (attribute < 0)
        field(out, "attribute", "-");
    else
        field(out, "attribute", "%02XH", attribute);
    if (complete(header + 2, 2)) {
        char version[VERSION_TEXT_SIZE];
        version_text(static_cast<int16_t>(header[2] << 8 | header[3]), version);
        field(out, "version", "%s", version);
    } else {
        field(out, "version", "-");
    }
    if (complete(header + 4, 4)) {
        unsigned long size = static_cast<unsigned long>(header[4]) << 24 | static_cast<unsigned long>(header[5]) << 16 |
                             static_cast<unsigned long>(header[6]) << 8 | static_cast<unsigned long>(header[7]);
        field(out, "declared size", "%lu bytes (%08lXH)", size, size);
    } else {
        field(out, "declared size", "-");
    }
    field(out, "file size", "%" PRIu64 " bytes", facts.length);
    if (ipl)
        field(out, "header", "at offset %lu (--ipl, dumputil's /I)", static_cast<unsigned long>(IPL_HEADER_OFFSET));
    else
        field(out, "header", "at offset 0");
    if (check.verdict == FILE_ACCEPTED)
        field(out, "packets", "%d", least_load_floor(REPORT_RATES[0], check.info.declared_size, 0).packets);
    else
        field(out, "packets", "-");
}

void print_verdict(std::FILE* out, FileVerdict verdict, uint32_t shown, int16_t version)
{
    char text[REFUSAL_TEXT_SIZE];
    refusal_text(verdict, shown, text);
    char version_shown[VERSION_TEXT_SIZE];
    version_text(version, version_shown);
    // A version of 0 or below: without /A, dumputil answers "This file is
    // same or older version." against an empty slot and every version of
    // 00.01 to 127.255, sending nothing.
    if (verdict == FILE_ACCEPTED && !loads_only_with_a(version))
        field(out, "verdict", "dumputil loads it");
    else if (verdict == FILE_ACCEPTED && version == 0)
        field(out, "verdict",
              "dumputil loads it only with /A: 00.00 is never newer than an empty slot (00.00) or a version "
              "00.01 to 127.255");
    else if (verdict == FILE_ACCEPTED)
        field(out, "verdict",
              "dumputil loads it only with /A: a major of 128 to 255 counts as negative, so %s is never newer "
              "than an empty slot (00.00) or a version 00.01 to 127.255",
              version_shown);
    else if (verdict == FILE_LENGTH_DIFFERS)
        field(out, "verdict", "refused when the transfer starts: %s", text);
    else
        field(out, "verdict", "refused by the header check: %s", text);
}

void print_load_times(std::FILE* out, uint32_t declared_size)
{
    field(out, "load time", "at least, in seconds, for an instrument that answers in %d ms", REPORT_ACK_MS);
    std::fprintf(out, "  %-14s", "baud");
    for (unsigned long rate : REPORT_RATES)
        std::fprintf(out, " %8lu", rate);
    std::fputc('\n', out);
    for (int wait_ms = 0; wait_ms <= MOST_WAIT_MS; ++wait_ms) {
        char label[16] = "without /W";
        if (wait_ms > 0)
            std::snprintf(label, sizeof label, "/W%d", wait_ms);
        std::fprintf(out, "    %-12s", label);
        for (unsigned long rate : REPORT_RATES)
            std::fprintf(out, " %8.2f",
                         least_load_floor(static_cast<uint32_t>(rate), declared_size, wait_ms, REPORT_ACK_MS).total_s);
        std::fputc('\n', out);
    }
}

} // namespace

int report_file(std::FILE* out, const char* path, bool ipl)
{
    std::fprintf(out, "%s\n", path);
    HeaderBytes facts;
    const char* unreadable = read_header_bytes(path, ipl ? IPL_HEADER_OFFSET : 0, &facts);
    if (unreadable != nullptr) {
        field(out, "verdict", "cannot be read: %s", unreadable);
        return 1;
    }
    HeaderCheck check = check_header(facts.bytes);
    print_fields(out, facts, check, ipl);
    FileVerdict verdict = check.verdict;
    uint32_t shown = check.shown;
    if (verdict == FILE_ACCEPTED) {
        verdict = check_length(facts.length, check.info.declared_size);
        shown = check.info.declared_size;
    }
    print_verdict(out, verdict, shown, check.info.version);
    if (verdict != FILE_ACCEPTED)
        return 1;
    print_load_times(out, check.info.declared_size);
    return 0;
}
