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
    DosFile* file = file_open_read("DATA.BIN");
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

    // The length is the file's size now, not at opening.
    FILE* grow = std::fopen("data.bin", "ab");
    ASSERT_NE(grow, nullptr) << "data.bin cannot be written while the program reads it";
    std::fputs("more", grow);
    std::fclose(grow);
    EXPECT_EQ(file_length(file), 5004u);
}

TEST_F(Files, ReadErrorSetsTheIndicatorUntilRewind)
{
    write_file("data.bin", "0123456789");
    DosFile* file = file_open_read("data.bin");
    ASSERT_NE(file, nullptr);
    file_test_fail_read_at(file, 4);
    EXPECT_EQ(read_all(file), "0123");
    EXPECT_TRUE(file_error(file));
    file_rewind(file);
    EXPECT_FALSE(file_error(file));
    EXPECT_EQ(file_getc(file), '0');
    ASSERT_EQ(file_seek(file, 5), 0);
    EXPECT_EQ(read_all(file), "56789");
    EXPECT_FALSE(file_error(file));
}

TEST_F(Files, CloseAllFreesEveryStream)
{
    std::vector<DosFile*> opened;
    for (DosFile* file; opened.size() < 64 && (file = file_open_read("OS.BIN")) != nullptr;)
        opened.push_back(file);
    ASSERT_FALSE(opened.empty());
    ASSERT_LT(opened.size(), 64u);
    file_close_all();
    for (size_t i = 0; i < opened.size(); ++i) {
        DosFile* file = file_open_read("os.bin");
        ASSERT_NE(file, nullptr) << i;
        EXPECT_EQ(file_getc(file), 'l');
    }
    file_close_all();
    file_close(opened[0]); // closing a closed stream does nothing
}

} // namespace
