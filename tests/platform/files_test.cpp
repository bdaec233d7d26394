#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/files.h"
#include "platform/files_test.h"

namespace {

void write_file(const std::string& path, const std::string& content)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
}

std::string read_all(DosFile* file)
{
    std::string text;
    for (int c; (c = file_getc(file)) >= 0;)
        text += static_cast<char>(c);
    return text;
}

const std::string LONG_NAME(200, 'l');

// A small tree in a fresh temporary folder, which is also the working
// folder while the test runs.
class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/platform-files.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        ASSERT_NE(getcwd(saved_cwd, sizeof saved_cwd), nullptr);
        ASSERT_EQ(chdir(root.c_str()), 0);
        write_file("os.bin", "lower os");
        mkdir("fw", 0755);
        write_file("fw/os.bin", "fw os");
        write_file("case.BIN", "third");
        write_file("Case.bin", "first");
        write_file("cAse.bin", "second");
        write_file("dot.", "with dot");
        write_file("two", "no dot");
        write_file(LONG_NAME + ".bin", "long");
        mkdir("dirx.bin", 0755);
        mkfifo("pipe.bin", 0644);
    }

    void TearDown() override
    {
        file_close_all();
        ASSERT_EQ(chdir(saved_cwd), 0);
        std::string command = "rm -rf '" + root + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    std::string root;
    char saved_cwd[PATH_MAX];
};

TEST_F(Files, NamesResolveAsOnADosFileSystem)
{
    std::string absolute_dos = root;
    for (char& c : absolute_dos)
        if (c == '/')
            c = '\\';
    struct Row {
        std::string name;
        const char* content; // nullptr: does not open
    };
    const Row rows[] = {
        {"os.bin", "lower os"},
        {"OS.BIN", "lower os"},
        {"FW/OS.BIN", "fw os"},
        {"FW\\OS.BIN", "fw os"},
        {".\\Fw\\Os.Bin", "fw os"},
        {"FW\\..\\OS.BIN", "lower os"},
        {absolute_dos + "\\FW\\OS.BIN", "fw os"},
        {root + "//fw//OS.BIN", "fw os"},
        {"CASE.BIN", "first"},
        {"cAse.bin", "second"},
        {"DOT.", "with dot"},
        {"DOT", nullptr},
        {"TWO.", nullptr},
        {"TWO", "no dot"},
        {std::string(200, 'L') + ".BIN", "long"},
        {"LLLLLLLL.BIN", nullptr},
        {"DIRX.BIN", nullptr},
        {"FW", nullptr},
        {"PIPE.BIN", nullptr},
        {"MISSING.BIN", nullptr},
        {"FW\\MISSING.BIN", nullptr},
        {"NODIR\\OS.BIN", nullptr},
        {"OS.BIN\\X", nullptr},
        {"", nullptr},
        {std::string(200000, 'A'), nullptr},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.substr(0, 80));
        DosFile* file = file_open_read(row.name.c_str());
        if (row.content == nullptr) {
            EXPECT_EQ(file, nullptr);
            continue;
        }
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(read_all(file), row.content);
        file_close(file);
    }
}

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
