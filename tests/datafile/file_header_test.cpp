#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "datafile/file_header.h"
#include "platform/files.h"
#include "platform/files_test.h"
#include "settings/run_settings.h"
#include "tests/datafile/datafile_fixture.h"
#include "tests/support/child.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes header(uint8_t id, uint8_t attribute, uint8_t major, uint8_t minor, uint32_t size)
{
    return {id, attribute, major, minor, static_cast<uint8_t>(size >> 24), static_cast<uint8_t>(size >> 16),
            static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size)};
}

Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What read_file_header left behind, as one line on standard error: the
// result, FileInfo and the next byte of the file.
ChildResult check_header(const std::string& path, bool ipl, int64_t fail_read_at = -1)
{
    return run_in_child([&] {
        run_settings.flags = ipl ? OPT_IPL : 0;
        if (fail_read_at >= 0)
            file_test_fail_read_at(static_cast<uint64_t>(fail_read_at));
        file_info = FileInfo{-7, 0x1234, 0x55555555};
        DosFile* file = file_open_read(path.c_str(), file_read_limit());
        if (file == nullptr)
            return 9;
        int result = read_file_header(file);
        int next = file_getc(file);
        fprintf(stderr, "result=%d kind=%d version=%04X size=%08X next=%d", result, file_info.kind,
                static_cast<uint16_t>(file_info.version), file_info.declared_size, next);
        return 0;
    });
}

struct HeaderCase {
    const char* name;
    Bytes bytes;
    bool ipl;
    const char* out;
    const char* state;
};

// The row's name stands in the test's name already; this keeps the raw
// bytes of the row out of the listing.
void PrintTo(const HeaderCase&, std::ostream* os) { *os << "row"; }

class ReadFileHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ReadFileHeader, PrintsAndStores)
{
    const HeaderCase& row = GetParam();
    ChildResult r = check_header(datafile_write(row.name, row.bytes), row.ipl);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, row.out);
    EXPECT_EQ(r.err, row.state);
}

const Bytes LEADING(8192, 0x55);

INSTANTIATE_TEST_SUITE_P(
    Table, ReadFileHeader,
    ::testing::Values(
        HeaderCase{"smallest", header(0, 0, 1, 2, 9), false, "<FILE>\n Attr=00H\n Ver.=01.02\n",
                   "result=0 kind=0 version=0102 size=00000009 next=-1"},
        HeaderCase{"body_follows", concat(header(0, 3, 2, 0x63, 0x80000), {0x11}), false,
                   "<FILE>\n Attr=03H\n Ver.=02.99\n", "result=0 kind=3 version=0263 size=00080000 next=17"},
        HeaderCase{"major_0x80", header(0, 4, 0x80, 0xC8, 9), false, "<FILE>\n Attr=04H\n Ver.=-128.200\n",
                   "result=0 kind=4 version=80C8 size=00000009 next=-1"},
        HeaderCase{"major_0xff", header(0, 1, 0xFF, 0x05, 9), false, "<FILE>\n Attr=01H\n Ver.=-1.05\n",
                   "result=0 kind=1 version=FF05 size=00000009 next=-1"},
        HeaderCase{"empty", {}, false, "Illegal ID 1st Data=FFFFH\n",
                   "result=1 kind=-7 version=1234 size=55555555 next=-1"},
        HeaderCase{"id_1", header(1, 0, 1, 2, 9), false, "Illegal ID 1st Data=01H\n",
                   "result=1 kind=-7 version=1234 size=55555555 next=0"},
        HeaderCase{"attribute_5", header(0, 5, 1, 2, 9), false, "Bad Attribute=05H\n",
                   "result=1 kind=-7 version=1234 size=55555555 next=1"},
        HeaderCase{"attribute_ff", header(0, 0xFF, 1, 2, 9), false, "Bad Attribute=FFH\n",
                   "result=1 kind=-7 version=1234 size=55555555 next=1"},
        HeaderCase{"size_over", header(0, 2, 1, 2, 0x80001), false, "File Format Size Over=080001H\n",
                   "result=1 kind=2 version=0102 size=55555555 next=-1"},
        // Files that end inside the header: each missing byte stands as 0xFF.
        HeaderCase{"one_byte", {0x00}, false, "Bad Attribute=FFFFH\n",
                   "result=1 kind=-7 version=1234 size=55555555 next=-1"},
        HeaderCase{"three_bytes", {0x00, 0x00, 0x01}, false, "File Format Size Over=FFFFFFFFH\n",
                   "result=1 kind=0 version=01FF size=55555555 next=-1"},
        HeaderCase{"five_bytes", {0x00, 0x00, 0x01, 0x02, 0x00}, false, "File Format Size Over=FFFFFFH\n",
                   "result=1 kind=0 version=0102 size=55555555 next=-1"},
        HeaderCase{"seven_bytes", {0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00}, false,
                   "<FILE>\n Attr=00H\n Ver.=01.02\n", "result=0 kind=0 version=0102 size=000000FF next=-1"},
        // IPL files: the header at 8192, the leading bytes never examined.
        HeaderCase{"ipl", concat(LEADING, concat(header(0, 0, 1, 5, 8201), {0x22})), true,
                   "<FILE>\n Attr=00H\n Ver.=01.05\n", "result=0 kind=0 version=0105 size=00002009 next=34"},
        HeaderCase{"ipl_file_without_flag", concat(LEADING, header(0, 4, 1, 5, 8201)), false,
                   "Illegal ID 1st Data=55H\n", "result=1 kind=-7 version=1234 size=55555555 next=85"},
        HeaderCase{"ipl_flag_header_at_0", concat(header(0, 4, 1, 5, 8201), Bytes(8192, 0x01)), true,
                   "Illegal ID 1st Data=01H\n", "result=1 kind=-7 version=1234 size=55555555 next=1"},
        HeaderCase{"ipl_only_leading", LEADING, true, "Illegal ID 1st Data=FFFFH\n",
                   "result=1 kind=-7 version=1234 size=55555555 next=-1"}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return std::string(info.param.name); });

TEST(ReadFileHeader, RewindsToTheStartWithoutIpl)
{
    std::string path = datafile_write("rewind", header(0, 2, 3, 4, 9));
    ChildResult r = run_in_child([&] {
        run_settings.flags = 0;
        DosFile* file = file_open_read(path.c_str(), file_read_limit());
        while (file_getc(file) >= 0) {
        }
        return read_file_header(file);
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "<FILE>\n Attr=02H\n Ver.=03.04\n");
}

// The file is read whole when it opens: a read error there shows in the
// header check as the file's end at that byte would, the same message at
// the same byte.
TEST(ReadFileHeader, ReadErrorAtEachByteReadsAsTheFilesEnd)
{
    const Bytes good = concat(header(0, 2, 1, 5, 12), {0x11, 0x22, 0x33});
    const Bytes ipl_file = concat(LEADING, concat(header(0, 2, 1, 5, 8204), {0x11, 0x22, 0x33}));
    for (bool ipl : {false, true}) {
        const Bytes& file = ipl ? ipl_file : good;
        size_t at = ipl ? 8192 : 0;
        for (size_t k = at; k <= at + 8; ++k) {
            SCOPED_TRACE(std::to_string(k) + (ipl ? " with /I" : ""));
            std::string whole = datafile_write("whole", file);
            std::string cut = datafile_write("cut", Bytes(file.begin(), file.begin() + static_cast<long>(k)));
            ChildResult ended = check_header(cut, ipl);
            ChildResult failed = check_header(whole, ipl, static_cast<int64_t>(k));
            EXPECT_EQ(failed.exit_code, 0);
            EXPECT_EQ(failed.out, ended.out);
            EXPECT_EQ(failed.err, ended.err);
        }
    }
}

struct LengthCase {
    const char* name;
    uint64_t length;
    uint32_t declared;
    int result;
    const char* out;
};

// One byte more than the longest valid file is read (8192 more with /I),
// never more: a longer file keeps its length on disk for the length rule.
TEST(CheckFileLength, ReadsOneByteMoreThanTheLongestFile)
{
    struct Row {
        bool ipl;
        uint64_t length;
        uint64_t bytes_read;
    };
    const Row rows[] = {
        {false, 524287, 524287}, {false, 524288, 524288}, {false, 600000, 524288},
        {true, 532479, 532479},  {true, 532480, 532480},  {true, 600000, 532480},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.length) + (row.ipl ? " with /I" : ""));
        std::string path = datafile_write("long", {});
        std::error_code error;
        std::filesystem::resize_file(path, row.length, error);
        ASSERT_FALSE(error) << error.message();
        ChildResult r = run_in_child([&] {
            run_settings.flags = row.ipl ? OPT_IPL : 0;
            DosFile* file = file_open_read(path.c_str(), file_read_limit());
            if (file == nullptr)
                return 9;
            uint64_t read = 0;
            while (file_getc(file) >= 0)
                ++read;
            fprintf(stderr, "read=%llu length=%llu error=%d", static_cast<unsigned long long>(read),
                    static_cast<unsigned long long>(file_length(file)), file_error(file) ? 1 : 0);
            return 0;
        });
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.err, "read=" + std::to_string(row.bytes_read) + " length=" + std::to_string(row.length) +
                             " error=0");
        std::remove(path.c_str());
    }
}

TEST(CheckFileLength, LengthPlusOneMustEqualTheDeclaredSize)
{
    const LengthCase rows[] = {
        {"exact", 8, 9, 0, ""},
        {"longest", 524287, 0x80000, 0, ""},
        {"one_byte_longer", 524288, 0x80000, 1, "Different Parameter Size=00080000H\n"},
        {"equal_to_length", 1000, 1000, 1, "Different Parameter Size=000003E8H\n"},
        {"one_short", 1000, 1002, 1, "Different Parameter Size=000003EAH\n"},
        // 4 GiB - 1 bytes plus one wraps to 0 in 32 bits; the rule must not.
        {"wraps_in_32_bits", 0xFFFFFFFFull, 0, 1, "Different Parameter Size=00000000H\n"},
    };
    for (const LengthCase& row : rows) {
        SCOPED_TRACE(row.name);
        // Sparse files: only the length matters.
        std::string path = datafile_write(row.name, {});
        std::error_code error;
        std::filesystem::resize_file(path, row.length, error);
        ASSERT_FALSE(error) << error.message();
        ChildResult r = run_in_child([&] {
            DosFile* file = file_open_read(path.c_str(), file_read_limit());
            if (file == nullptr)
                return 9;
            file_getc(file); // the stream's position does not count
            file_info.declared_size = row.declared;
            return check_file_length(file);
        });
        EXPECT_EQ(r.exit_code, row.result);
        EXPECT_EQ(r.out, row.out);
        std::remove(path.c_str());
    }
}

} // namespace
