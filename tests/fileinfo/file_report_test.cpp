// dumputil-file's report over a table of files: every field line, the
// verdict with dumputil's own message, and the load times against the
// load floor.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fileinfo/file_report.h"
#include "fileinfo/load_floor.h"
#include "tests/support/transfer_support.h"

namespace {

Bytes header(uint8_t id, uint8_t attribute, uint8_t major, uint8_t minor, uint32_t size)
{
    return {id, attribute, major, minor, static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
            static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
}

Bytes padded(Bytes bytes, size_t length, uint8_t fill = 0x11)
{
    bytes.resize(length, fill);
    return bytes;
}

struct Report {
    int status = -1;
    std::string path_line; // the first line: the file's path
    std::string fields;    // the lines up to the verdict's, the verdict's included
    std::vector<std::string> times; // the lines after the verdict's
};

const std::string& temp_dir()
{
    static const std::string dir = fixture_dir();
    return dir;
}

Report report_of(const std::string& path, bool ipl)
{
    std::string kept = temp_dir() + "/report.txt";
    std::FILE* out = std::fopen(kept.c_str(), "w+b");
    Report r;
    if (out == nullptr)
        return r;
    r.status = report_file(out, path.c_str(), ipl);
    std::rewind(out);
    std::string text;
    int c;
    while ((c = std::fgetc(out)) != EOF)
        text += static_cast<char>(c);
    std::fclose(out);
    size_t first = text.find('\n');
    r.path_line = text.substr(0, first);
    size_t verdict = text.find("  verdict ");
    size_t end = verdict == std::string::npos ? std::string::npos : text.find('\n', verdict);
    r.fields = text.substr(first + 1, end == std::string::npos ? std::string::npos : end - first);
    for (size_t at = end + 1; end != std::string::npos && at < text.size();) {
        size_t next = text.find('\n', at);
        r.times.push_back(text.substr(at, next - at));
        at = next + 1;
    }
    return r;
}

struct FileCase {
    const char* name;
    Bytes bytes;
    bool ipl;
    int status;
    const char* fields;
};

void PrintTo(const FileCase&, std::ostream* os) { *os << "row"; }

class ReportFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(ReportFile, FieldsAndVerdict)
{
    const FileCase& row = GetParam();
    std::string path = write_fixture(temp_dir(), row.name, row.bytes);
    Report r = report_of(path, row.ipl);
    EXPECT_EQ(r.status, row.status);
    EXPECT_EQ(r.path_line, path);
    EXPECT_EQ(r.fields, row.fields);
    // Load times only for a file that loads.
    EXPECT_EQ(r.times.size(), row.status == 0 ? 12u : 0u);
}

const Bytes LEADING(8192, 0x55);

INSTANTIATE_TEST_SUITE_P(
    Table, ReportFile,
    ::testing::Values(
        FileCase{"preset", padded(header(0, 2, 2, 0, 2501), 2500), false, 0,
                 "  kind           PRESET\n"
                 "  attribute      02H\n"
                 "  version        02.00\n"
                 "  declared size  2501 bytes (000009C5H)\n"
                 "  file size      2500 bytes\n"
                 "  header         at offset 0\n"
                 "  packets        3\n"
                 "  verdict        dumputil loads it\n"},
        FileCase{"smallest_system", header(0, 0, 0x80, 0xC8, 9), false, 0,
                 "  kind           SYSTEM\n"
                 "  attribute      00H\n"
                 "  version        -128.200\n"
                 "  declared size  9 bytes (00000009H)\n"
                 "  file size      8 bytes\n"
                 "  header         at offset 0\n"
                 "  packets        1\n"
                 "  verdict        dumputil loads it only with /A: a major of 128 to 255 counts as negative, so "
                 "-128.200 is never newer than an empty slot (00.00) or a version 00.01 to 127.255\n"},
        FileCase{"unknown_kind", header(0, 5, 1, 2, 9), false, 1,
                 "  kind           5 (unknown)\n"
                 "  attribute      05H\n"
                 "  version        01.02\n"
                 "  declared size  9 bytes (00000009H)\n"
                 "  file size      8 bytes\n"
                 "  header         at offset 0\n"
                 "  packets        -\n"
                 "  verdict        refused by the header check: Bad Attribute=05H\n"},
        FileCase{"bad_id", header(1, 0, 1, 2, 9), false, 1,
                 "  kind           SYSTEM\n"
                 "  attribute      00H\n"
                 "  version        01.02\n"
                 "  declared size  9 bytes (00000009H)\n"
                 "  file size      8 bytes\n"
                 "  header         at offset 0\n"
                 "  packets        -\n"
                 "  verdict        refused by the header check: Illegal ID 1st Data=01H\n"},
        FileCase{"empty", {}, false, 1,
                 "  kind           -\n"
                 "  attribute      -\n"
                 "  version        -\n"
                 "  declared size  -\n"
                 "  file size      0 bytes\n"
                 "  header         at offset 0\n"
                 "  packets        -\n"
                 "  verdict        refused by the header check: Illegal ID 1st Data=FFFFH\n"},
        // The size field's missing bytes read as FF: the length rule refuses.
        FileCase{"ends_in_the_size", {0x00, 0x03, 0x01, 0x00, 0x00, 0x00, 0x00}, false, 1,
                 "  kind           DEMO\n"
                 "  attribute      03H\n"
                 "  version        01.00\n"
                 "  declared size  -\n"
                 "  file size      7 bytes\n"
                 "  header         at offset 0\n"
                 "  packets        1\n"
                 "  verdict        refused when the transfer starts: Different Parameter Size=000000FFH\n"},
        FileCase{"ipl_with_ipl", system_image(4, 0x0105, 8200, 1, 8192), true, 0,
                 "  kind           IPL\n"
                 "  attribute      04H\n"
                 "  version        01.05\n"
                 "  declared size  8201 bytes (00002009H)\n"
                 "  file size      8200 bytes\n"
                 "  header         at offset 8192 (--ipl, dumputil's /I)\n"
                 "  packets        9\n"
                 "  verdict        dumputil loads it\n"},
        FileCase{"ipl_without_ipl", padded(LEADING, 8200), false, 1,
                 "  kind           85 (unknown)\n"
                 "  attribute      55H\n"
                 "  version        85.85\n"
                 "  declared size  1431655765 bytes (55555555H)\n"
                 "  file size      8200 bytes\n"
                 "  header         at offset 0\n"
                 "  packets        -\n"
                 "  verdict        refused by the header check: Illegal ID 1st Data=55H\n"},
        FileCase{"ipl_only_leading_bytes", LEADING, true, 1,
                 "  kind           -\n"
                 "  attribute      -\n"
                 "  version        -\n"
                 "  declared size  -\n"
                 "  file size      8192 bytes\n"
                 "  header         at offset 8192 (--ipl, dumputil's /I)\n"
                 "  packets        -\n"
                 "  verdict        refused by the header check: Illegal ID 1st Data=FFFFH\n"},
        FileCase{"wrong_length", padded(header(0, 2, 1, 5, 1000), 1000), false, 1,
                 "  kind           PRESET\n"
                 "  attribute      02H\n"
                 "  version        01.05\n"
                 "  declared size  1000 bytes (000003E8H)\n"
                 "  file size      1000 bytes\n"
                 "  header         at offset 0\n"
                 "  packets        1\n"
                 "  verdict        refused when the transfer starts: Different Parameter Size=000003E8H\n"},
        // One byte longer than the longest valid file.
        FileCase{"too_long", padded(header(0, 1, 1, 0, 0x80000), 524288), false, 1,
                 "  kind           PCM\n"
                 "  attribute      01H\n"
                 "  version        01.00\n"
                 "  declared size  524288 bytes (00080000H)\n"
                 "  file size      524288 bytes\n"
                 "  header         at offset 0\n"
                 "  packets        512\n"
                 "  verdict        refused when the transfer starts: Different Parameter Size=00080000H\n"},
        FileCase{"size_over", padded(header(0, 2, 1, 5, 0x80001), 0x80000), false, 1,
                 "  kind           PRESET\n"
                 "  attribute      02H\n"
                 "  version        01.05\n"
                 "  declared size  524289 bytes (00080001H)\n"
                 "  file size      524288 bytes\n"
                 "  header         at offset 0\n"
                 "  packets        -\n"
                 "  verdict        refused by the header check: File Format Size Over=080001H\n"}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST(ReportFile, EachKindByItsName)
{
    const char* const names[] = {"SYSTEM", "PCM", "PRESET", "DEMO", "IPL"};
    for (int kind = 0; kind < 5; ++kind) {
        SCOPED_TRACE(names[kind]);
        Report r = report_of(write_fixture(temp_dir(), "kind", system_image(kind, 0x0102, 100)), false);
        EXPECT_EQ(r.status, 0);
        char lines[96];
        std::snprintf(lines, sizeof lines, "  kind           %s\n  attribute      %02XH\n", names[kind], kind);
        EXPECT_EQ(r.fields.substr(0, r.fields.find("  version")), lines);
    }
}

// dumputil loads a file only when the instrument's version is below the
// file's, compared as signed numbers, and an empty slot is 00.00: from
// 00.01 to 127.255 a file can be newer, otherwise only /A loads it.
TEST(ReportFile, AVersionThatIsNeverNewerLoadsOnlyWithA)
{
    const char* const NEVER_NEWER = " is never newer than an empty slot (00.00) or a version 00.01 to 127.255";
    const struct {
        uint16_t version;
        std::string verdict;
    } rows[] = {
        {0x0000, std::string("dumputil loads it only with /A: 00.00") + NEVER_NEWER},
        {0x0001, "dumputil loads it"},
        {0x7FFF, "dumputil loads it"},
        {0x8000, std::string("dumputil loads it only with /A: a major of 128 to 255 counts as negative, so -128.00") +
                     NEVER_NEWER},
        {0xFFFF, std::string("dumputil loads it only with /A: a major of 128 to 255 counts as negative, so -1.255") +
                     NEVER_NEWER},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.version);
        Report r = report_of(write_fixture(temp_dir(), "version", system_image(2, row.version, 100)), false);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.fields.substr(r.fields.find("  verdict ")), "  verdict        " + row.verdict + "\n");
        EXPECT_EQ(r.times.size(), 12u);
    }
}

TEST(ReportFile, FilesThatCannotBeRead)
{
    Report missing = report_of(temp_dir() + "/no-such-file", false);
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.fields, "  verdict        cannot be read: No such file or directory\n");
    EXPECT_TRUE(missing.times.empty());
    Report folder = report_of(temp_dir(), false);
    EXPECT_EQ(folder.status, 1);
    EXPECT_EQ(folder.fields, "  verdict        cannot be read: not a regular file\n");
}

// The figures are the load floor's, the one the benchmark holds its loads
// against, at each rate without /W and with /W1 to /W9.
TEST(ReportFile, LoadTimesAreTheFloorsAtEachRateAndWait)
{
    const size_t lengths[] = {8, 40000, 524287};
    for (size_t length : lengths) {
        SCOPED_TRACE(length);
        Report r = report_of(write_fixture(temp_dir(), "times", system_image(2, 0x0105, length)), false);
        ASSERT_EQ(r.status, 0);
        ASSERT_EQ(r.times.size(), 12u);
        EXPECT_EQ(r.times[0], "  load time      at least, in seconds, for an instrument that answers in 5 ms");
        EXPECT_EQ(r.times[1], "  baud              28800    38400    57600   115200");
        for (int wait = 0; wait <= 9; ++wait) {
            const std::string& line = r.times[2 + static_cast<size_t>(wait)];
            SCOPED_TRACE(line);
            std::string label = wait == 0 ? "without /W" : "/W" + std::to_string(wait);
            EXPECT_EQ(line.substr(0, 4 + label.size()), "    " + label);
            double shown[4] = {};
            ASSERT_EQ(std::sscanf(line.c_str() + 16, "%lf %lf %lf %lf", &shown[0], &shown[1], &shown[2], &shown[3]),
                      4);
            for (int rate = 0; rate < 4; ++rate) {
                LoadFloor floor = least_load_floor(static_cast<uint32_t>(REPORT_RATES[rate]),
                                                   static_cast<uint32_t>(length + 1), wait, REPORT_ACK_MS);
                EXPECT_NEAR(shown[rate], floor.total_s, 0.005) << REPORT_RATES[rate];
            }
        }
    }
}

} // namespace
