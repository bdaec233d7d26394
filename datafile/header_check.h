// The system data file's header check and length rule over plain values:
// the header's eight bytes and the file's length. No file is opened and
// nothing is printed here, so that dumputil, which checks the copy it has
// read, and dumputil-file, which reads a file's header alone, judge a file
// by the same rules and name a refusal with the same words.
#pragma once
#include <cstddef>
#include <cstdint>

enum DataKind : int8_t { SYSTEM = 0, PCM = 1, PRESET = 2, DEMO = 3, IPL = 4 };
constexpr int DATA_KIND_COUNT = 5;
extern const char* const DATA_KIND_TEXT[DATA_KIND_COUNT]; // six characters each, as the version lines show them
extern const char* const DATA_KIND_NAME[DATA_KIND_COUNT]; // "SYSTEM", "PCM", "PRESET", "DEMO", "IPL"

constexpr uint32_t MAX_DECLARED_SIZE = 0x80000;
constexpr uint32_t IPL_HEADER_OFFSET = 8192;
constexpr int HEADER_BYTES = 8;

struct FileInfo {
    int8_t kind;
    int16_t version;
    uint32_t declared_size;
};

enum FileVerdict : uint8_t {
    FILE_ACCEPTED,
    FILE_BAD_ID,         // "Illegal ID 1st Data=%02XH"
    FILE_BAD_ATTRIBUTE,  // "Bad Attribute=%02XH"
    FILE_SIZE_OVER,      // "File Format Size Over=%06lXH"
    FILE_LENGTH_DIFFERS, // "Different Parameter Size=%08lXH", when the transfer starts
};

struct HeaderCheck {
    FileVerdict verdict;
    uint32_t shown;   // the value a refusal's message shows
    uint8_t examined; // header bytes the check looked at: 1, 2 or 8
    // From the attribute on (examined 8): the kind, the version word and
    // the size field as read, a missing byte counting as 0xFF.
    FileInfo info;
};

// header: the eight bytes from the header's offset, each 0..255, or -1
// where the file ended before it.
HeaderCheck check_header(const int header[HEADER_BYTES]);

// The length rule: the file's length plus the checksum byte that the
// transfer appends must equal the declared size. FILE_ACCEPTED or
// FILE_LENGTH_DIFFERS (whose message shows declared_size).
FileVerdict check_length(uint64_t length, uint32_t declared_size);

// The line that dumputil prints for a refusal, without its line break
// ("" for FILE_ACCEPTED). text holds at least REFUSAL_TEXT_SIZE bytes.
constexpr size_t REFUSAL_TEXT_SIZE = 48;
void refusal_text(FileVerdict verdict, uint32_t shown, char* text);

// A version word as dumputil's lines show it, "01.05" (the major signed:
// 0xFF05 is "-1.05"). text holds at least VERSION_TEXT_SIZE bytes.
constexpr size_t VERSION_TEXT_SIZE = 12;
void version_text(int16_t version, char* text);

// dumputil loads a file only when the instrument's version of the file's
// kind is below the file's, both signed, and an empty slot counts as 0.
// A version word of 0 or below (00.00, or a major of 128 to 255) is thus
// never newer than an empty slot nor any version 00.01 to 127.255: such a
// file loads only with /A, which skips the comparison.
constexpr bool loads_only_with_a(int16_t version)
{
    return version <= 0;
}
