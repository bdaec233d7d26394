// DOS names over a POSIX file system, where names differ in case and a
// FIFO is no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <sys/stat.h>

#include "platform/files.h"
#include "tests/platform/files_fixture.h"

namespace {

const std::string LONG_NAME(200, 'l');

// The fixture's folder holds os.bin already.
void make_tree()
{
    std::filesystem::create_directory("fw");
    write_file("fw/os.bin", "fw os");
    write_file("case.BIN", "third");
    write_file("Case.bin", "first");
    write_file("cAse.bin", "second");
    write_file("dot.", "with dot");
    write_file("two", "no dot");
    write_file(LONG_NAME + ".bin", "long");
    std::filesystem::create_directory("dirx.bin");
    mkfifo("pipe.bin", 0644);
}

TEST_F(Files, NamesResolveAsOnADosFileSystem)
{
    make_tree();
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

} // namespace
