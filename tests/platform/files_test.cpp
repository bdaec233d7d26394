#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/files_test.h"
#include "tests/platform/files_fixture.h"

namespace {

TEST_F(Files, BytesSeekRewindAndLength)
{
    std::string content;
    for (int i = 0; i < 5000; ++i)
        content += static_cast<char>(i * 7);
    write_file("data.bin", content);
    DosFile* file = file_open_read("DATA.BIN", FILE_IMAGE_CAPACITY);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file_length(file), 5000u);
    EXPECT_EQ(read_all(file), content); // crosses the buffer's end, no translation
    EXPECT_EQ(file_getc(file), -1);
    EXPECT_FALSE(file_error(file));

    const uint32_t offsets[] = {4097, 0, 4095, 4096, 4999, 10, 8192};
    for (uint32_t offset : offsets) {
        SCOPED_TRACE(offset);
        ASSERT_EQ(file_seek(file, offset), 0);
        int expected = offset < content.size() ? static_cast<unsigned char>(content[offset]) : -1;
        EXPECT_EQ(file_getc(file), expected);
    }
    file_rewind(file);
    EXPECT_EQ(file_getc(file), 0);
}

// The file as it was when it opened, whatever happens to it on disk later:
// rewritten in place, grown, cut, removed.
TEST_F(Files, BytesAndLengthAreThoseAtOpening)
{
    const std::string before = "0123456789";
    struct Row {
        const char* name;
        const char* now; // nullptr: removed
    };
    const Row rows[] = {
        {"rewritten at the same size", "abcdefghij"},
        {"grown", "0123456789 and more"},
        {"cut", "012"},
        {"emptied", ""},
        {"removed", nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        write_file("data.bin", before);
        DosFile* file = file_open_read("data.bin", FILE_IMAGE_CAPACITY);
        ASSERT_NE(file, nullptr);
        if (row.now != nullptr)
            write_file("data.bin", row.now);
        else
            std::remove("data.bin");
        EXPECT_EQ(file_length(file), before.size());
        EXPECT_EQ(read_all(file), before);
        file_rewind(file);
        EXPECT_EQ(read_all(file), before);
        file_close(file);
    }
}

// At most `most` bytes are read: a longer file keeps its length on disk,
// so that the length rule still sees it too long.
TEST_F(Files, ReadsAtMostTheBytesAsked)
{
    write_file("data.bin", std::string(100, 'x'));
    struct Row {
        uint32_t most;
        size_t bytes;
        uint64_t length;
    };
    const Row rows[] = {{101, 100, 100}, {100, 100, 100}, {99, 99, 100}, {1, 1, 100}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.most);
        DosFile* file = file_open_read("data.bin", row.most);
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(read_all(file).size(), row.bytes);
        EXPECT_FALSE(file_error(file));
        EXPECT_EQ(file_length(file), row.length);
        file_close(file);
    }
}

// A read error stops the reading; the read that reaches its offset reports
// it, and every one after it, until a rewind. Bytes before it stay.
TEST_F(Files, ReadErrorSetsTheIndicatorUntilRewind)
{
    write_file("data.bin", "0123456789");
    file_test_fail_read_at(4);
    DosFile* file = file_open_read("data.bin", FILE_IMAGE_CAPACITY);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file_length(file), 10u);
    EXPECT_EQ(read_all(file), "0123");
    EXPECT_TRUE(file_error(file));
    file_rewind(file);
    EXPECT_FALSE(file_error(file));
    EXPECT_EQ(file_getc(file), '0');
    ASSERT_EQ(file_seek(file, 2), 0);
    EXPECT_EQ(read_all(file), "23");
    EXPECT_TRUE(file_error(file));
    ASSERT_EQ(file_seek(file, 5), 0);
    EXPECT_EQ(file_getc(file), -1);
    EXPECT_TRUE(file_error(file));
    file_close(file);

    // Armed for one opening only.
    file = file_open_read("data.bin", FILE_IMAGE_CAPACITY);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(read_all(file), "0123456789");
    EXPECT_FALSE(file_error(file));
}

TEST_F(Files, CloseAllFreesEveryStream)
{
    std::vector<DosFile*> opened;
    for (DosFile* file; opened.size() < 64 && (file = file_open_read("OS.BIN", FILE_IMAGE_CAPACITY)) != nullptr;)
        opened.push_back(file);
    ASSERT_FALSE(opened.empty());
    ASSERT_LT(opened.size(), 64u);
    file_close_all();
    for (size_t i = 0; i < opened.size(); ++i) {
        DosFile* file = file_open_read("os.bin", FILE_IMAGE_CAPACITY);
        ASSERT_NE(file, nullptr) << i;
        EXPECT_EQ(file_getc(file), 'l');
    }
    file_close_all();
    file_close(opened[0]); // closing a closed stream does nothing
}

} // namespace
