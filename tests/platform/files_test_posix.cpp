// DOS names over a POSIX file system, where names differ in case and a
// FIFO is no file.
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "platform/files.h"
#include "tests/platform/files_fixture.h"

namespace {

// With .bin this makes 204 characters, far past the eight of a DOS base name.
const std::string LONG_NAME(200, 'l');

// The fixture's folder holds os.bin already.
void make_tree()
{
    // The same file name as in the fixture's folder but with other content, so a row shows which
    // folder was searched.
    std::filesystem::create_directory("fw");
    write_file("fw/os.bin", "fw os");
    // Three names that differ only in letter case, each with its own content to tell which one
    // opened.
    write_file("case.BIN", "third");
    write_file("Case.bin", "first");
    write_file("cAse.bin", "second");
    // One name ends in a dot and the other does not; the rows ask for both spellings of each, and
    // only the exact one opens.
    write_file("dot.", "with dot");
    write_file("two", "no dot");
    write_file(LONG_NAME + ".bin", "long");
    // A folder and a FIFO whose names match a row but which must not open as files.
    std::filesystem::create_directory("dirx.bin");
    mkfifo("pipe.bin", 0644);
}

TEST_F(Files, NamesResolveAsOnADosFileSystem)
{
    make_tree();
    // The fixture's path with backslashes, so /tmp/x becomes \tmp\x.
    std::string absolute_dos = root;
    for (char& c : absolute_dos)
        if (c == '/')
            c = '\\';
    struct Row {
        std::string name;
        const char* content; // nullptr: does not open
    };
    // The two rows built from PATH_MAX sit on either side of the limit. One dot, PATH_MAX - 8
    // slashes and the six characters of OS.BIN make PATH_MAX - 1, which leaves room for the
    // terminating null; one slash more does not.
    const Row rows[] = {
        {"os.bin", "lower os"},
        {"OS.BIN", "lower os"},
        {"FW/OS.BIN", "fw os"},
        {"FW\\OS.BIN", "fw os"},
        {".\\Fw\\Os.Bin", "fw os"},
        {"FW\\..\\OS.BIN", "lower os"},
        {absolute_dos + "\\FW\\OS.BIN", "fw os"},
        {root + "//fw//OS.BIN", "fw os"},
        {"CASE.BIN", nullptr}, // three match: see the letter case test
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
        {"." + std::string(PATH_MAX - 8, '/') + "OS.BIN", "lower os"}, // the longest path the host opens
        {"." + std::string(PATH_MAX - 7, '/') + "OS.BIN", nullptr},
        {std::string(200000, 'A'), nullptr},
    };
    for (const Row& row : rows) {
        // Cut to 80 characters, as one row's name has 200000.
        SCOPED_TRACE(row.name.substr(0, 80));
        DosFile* file = file_open_read(row.name.c_str(), FILE_IMAGE_CAPACITY);
        if (row.content == nullptr) {
            EXPECT_EQ(file, nullptr);
            continue;
        }
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(read_all(file), row.content);
        file_close(file);
    }
}

// The name as typed, where files differ only in letter case: the one
// written as typed, else the upper-cased name itself, else the one that
// matches regardless of case; several and neither of the first two: a
// refusal that names them.
TEST_F(Files, LetterCaseOfTheNameAsTyped)
{
    struct Row {
        std::vector<std::string> folder; // each file holds its own name
        const char* typed;
        const char* name;   // as the program passes it: upper-cased
        const char* loaded; // nullptr: refused
        std::string err;
    };
    const std::vector<std::string> two = {"Preset.bin", "preset.bin"};
    const std::string several = "dumputil: PRESET.BIN matches Preset.bin, preset.bin regardless of letter case; "
                                "type the name as it is written.\n";
    // With preset.BIN typed, no file is written that way and no PRESET.BIN exists, so two
    // candidates remain and the open is refused. With Preset.bin typed beside PRESET.BIN and
    // preset.bin, the upper-cased name decides. The Fw and fw rows apply the same rule to a folder
    // within the path, and the refusal then names the folder alone.
    const Row rows[] = {
        {two, "preset.bin", "PRESET.BIN", "preset.bin", ""},
        {two, "Preset.bin", "PRESET.BIN", "Preset.bin", ""},
        {two, "PRESET.BIN", "PRESET.BIN", nullptr, several},
        {two, "preset.BIN", "PRESET.BIN", nullptr, several},
        {two, "preset", "PRESET.BIN", nullptr, several},
        {two, nullptr, "PRESET.BIN", nullptr, several},
        {{"PRESET.BIN", "preset.bin"}, "preset.bin", "PRESET.BIN", "preset.bin", ""},
        {{"PRESET.BIN", "preset.bin"}, "Preset.bin", "PRESET.BIN", "PRESET.BIN", ""},
        {{"Preset.bin"}, "preset.bin", "PRESET.BIN", "Preset.bin", ""},
        {{"Preset.bin"}, "preset", "PRESET.BIN", "Preset.bin", ""},
        {{"Preset.bin", "preset.bin", "PRESET.bin"}, "os.bin", "PRESET.BIN", nullptr,
         "dumputil: PRESET.BIN matches PRESET.bin, Preset.bin, preset.bin regardless of letter case; "
         "type the name as it is written.\n"},
        {{"Fw/os.bin", "fw/os.bin"}, "fw\\os.bin", "FW\\OS.BIN", "fw/os.bin", ""},
        {{"Fw/os.bin", "fw/os.bin"}, "FW\\os.bin", "FW\\OS.BIN", nullptr,
         "dumputil: FW matches Fw, fw regardless of letter case; type the name as it is written.\n"},
        {two, "other.bin", "OTHER.BIN", nullptr, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.typed ? row.typed : "(none)") + " among " + row.folder[0] + "...");
        // A new folder for each row, so that files of an earlier row cannot count as matches.
        std::filesystem::create_directory("case");
        std::filesystem::current_path("case");
        for (const std::string& name : row.folder) {
            size_t slash = name.find('/');
            if (slash != std::string::npos)
                std::filesystem::create_directories(name.substr(0, slash));
            write_file(name, name);
        }
        // Set before the open, which receives only the upper-cased name, and cleared after it so
        // that no later open is judged by this row's typing.
        file_name_as_typed(row.typed);
        StreamCapture err(2);
        DosFile* file = file_open_read(row.name, FILE_IMAGE_CAPACITY);
        // Read before the close; after that the pointer only tells whether the open succeeded.
        std::string loaded = file != nullptr ? read_all(file) : "";
        file_close(file);
        file_name_as_typed(nullptr);
        EXPECT_EQ(err.text(), row.err);
        if (row.loaded == nullptr)
            EXPECT_EQ(file, nullptr) << loaded;
        else
            EXPECT_EQ(loaded, row.loaded);
        // Back to the fixture's folder first, since the relative name case is found from there.
        std::filesystem::current_path("..");
        std::filesystem::remove_all("case");
    }
}

} // namespace
