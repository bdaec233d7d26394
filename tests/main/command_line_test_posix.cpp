// On a POSIX host an absolute path begins with '/' as a switch does: the
// command line takes it for the file name only when it names a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "main/command_line.h"
#include "settings/run_settings.h"
#include "tests/support/child.h"

namespace {

void write_file(const std::string& path, const char* text)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fputs(text, file);
    std::fclose(file);
}

std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// A folder whose path holds no '.', so that a name in it has ".BIN" added;
// its random part mixes letter cases, as a user's folders may.
class AbsolutePath : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base && !std::strchr(base, '.') ? base : "/tmp") +
                              "/dumputil-abs-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        write_file(dir + "/PCM.BIN", "pcm");
        write_file(dir + "/Preset.dat", "preset");
        std::filesystem::create_directory(dir + "/dir.bin");
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    std::string dir;
};

struct Row {
    std::vector<std::string> args;
    std::string file_name; // what run_settings holds, when accepted
    uint8_t rate_index;
    uint8_t flags;
    std::string error; // "" when accepted
};

TEST_F(AbsolutePath, IsTheFileNameWhereItNamesAFileAndASwitchOtherwise)
{
    const std::string DIR = upper(dir);
    const Row rows[] = {
        {{dir + "/PCM.BIN"}, DIR + "/PCM.BIN", 2, 0, ""},
        {{dir + "/pcm"}, DIR + "/PCM.BIN", 2, 0, ""},          // .BIN added
        {{dir + "/PRESET.DAT"}, DIR + "/PRESET.DAT", 2, 0, ""}, // Preset.dat, regardless of case
        {{dir + "/pcm", "/B4", "/Yes"}, DIR + "/PCM.BIN", 4, OPT_NO_PAUSE, ""},
        {{"/B4", "x"}, "X.BIN", 4, 0, ""},
        {{"/Yes", "x"}, "X.BIN", 2, OPT_NO_PAUSE, ""},
        {{"/X", "x"}, "", 0, 0, "Bad SW!\n"},
        {{"/C9", "x"}, "", 0, 0, "Bad COM No."},
        {{dir + "/missing", "x"}, "", 0, 0, "Bad SW!\n"},
        {{dir + "/dir"}, "", 0, 0, "Bad SW!\n"}, // dir.bin is a folder
        {{"/", "x"}, "", 0, 0, "Bad SW!\n"},
        {{"//", "x"}, "", 0, 0, "Bad SW!\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0]);
        ChildResult r = run_in_child([&] {
            std::vector<std::string> args = row.args;
            args.insert(args.begin(), "dumputil");
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            parse_command_line(static_cast<int>(args.size()), argv.data());
            std::printf("%s rate %u flags %u", run_settings.file_name, unsigned{run_settings.rate_index},
                        unsigned{run_settings.flags});
            return 0;
        });
        if (row.error.empty()) {
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_EQ(r.out, row.file_name + " rate " + std::to_string(row.rate_index) + " flags " +
                                 std::to_string(row.flags));
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, row.error);
        }
    }
}

} // namespace
