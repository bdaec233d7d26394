// File names in any language, and long ones, under Wine: the Windows
// programs take their arguments as Windows holds them, in UTF-16, open the
// file of that name and show it in UTF-8 in a pipe. Wine takes its code
// page from the locale: LC_ALL=ja_JP.UTF-8 is a Japanese Windows (code
// page 932), C.UTF-8 an English one (code page 1252). The Japanese locale
// is compiled into the build's own folder (localedef), so that the machine
// needs none installed. A console is shown on a pseudo-terminal of the
// test's own.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tests/e2e/pty_sim.h"
#include "tests/support/line_ends.h"
#include "tests/support/screen_text.h"
#include "tests/support/transfer_support.h"
#include "tests/windows/wine_program.h"

namespace {

constexpr int PRESET = 2;
constexpr size_t THREE_PACKETS = 2500;

// LOCPATH for Wine: the Japanese locale, made once.
std::string japanese_locales()
{
    static const std::string dir = [] {
        std::string folder = windows_build_dir() + "/locales";
        std::string locale = folder + "/ja_JP.UTF-8";
        struct stat st;
        if (stat((locale + "/LC_CTYPE").c_str(), &st) != 0) {
            std::string command = "mkdir -p '" + folder + "' && localedef -i ja_JP -f UTF-8 '" + locale + "'";
            EXPECT_EQ(std::system(command.c_str()), 0) << command;
        }
        return folder;
    }();
    return dir;
}

std::vector<std::string> japanese_windows()
{
    return {"LOCPATH=" + japanese_locales(), "LANG=ja_JP.UTF-8", "LC_ALL=ja_JP.UTF-8"};
}

const std::vector<std::string> ENGLISH_WINDOWS = {"LANG=C.UTF-8", "LC_ALL=C.UTF-8"};

// A folder path of about 270 characters below dir, made.
std::string long_folder(const std::string& dir)
{
    std::string path = dir;
    for (char c : {'d', 'e', 'f'}) {
        path += "/" + std::string(90, c);
        mkdir(path.c_str(), 0755);
    }
    return path;
}

struct NameRow {
    const char* what;
    bool japanese;         // a Japanese Windows, else an English one
    std::string file;      // the image to load, below the test's folder
    std::string other;     // another image beside it ("" for none)
    std::string typed;     // the name on the command line ("" for the file's whole Windows path)
    std::string shown;     // the FILENAME line's name ("" for the typed one)
};

// The image dumputil.exe loads into q7sim is the named file's, also where
// another file's name differs from its own in the bytes that the ANSI code
// page gives.
TEST(WineNames, TheNamedFileIsLoaded)
{
    const NameRow rows[] = {
        // ヂ is 83 61 in code page 932, ア 83 41: upper-cased bytes named
        // the other file.
        {"katakana on a Japanese Windows", true, "ヂ.bin", "ア.bin", "ヂ", "ヂ.BIN"},
        // Code page 1252 has no such letters: the name was "??".
        {"kanji on an English Windows", false, "音色.bin", "", "音色", "音色.BIN"},
        // The FILENAME line shows é as UTF-8, not as the code page's byte.
        {"an accented name", false, "préset.bin", "", "préset", "PRéSET.BIN"},
        // A whole path of 260 characters or more.
        {"a long absolute path", false, "", "", "", ""},
    };
    for (const NameRow& row : rows) {
        SCOPED_TRACE(row.what);
        std::string dir = fixture_dir();
        std::string file = row.file;
        std::string typed = row.typed;
        std::string expected_name = row.shown;
        if (file.empty()) {
            file = long_folder(dir).substr(dir.size() + 1) + "/PRESET.BIN";
            typed = windows_path(dir + "/" + file);
            ASSERT_GE(typed.size(), 260u);
            expected_name = typed;
            for (char& c : expected_name)
                if (c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 'a' + 'A');
        }
        Bytes image = system_image(PRESET, 0x0105, THREE_PACKETS, 3);
        write_fixture(dir, file, image);
        if (!row.other.empty())
            write_fixture(dir, row.other, system_image(PRESET, 0x0999, THREE_PACKETS, 4));

        Sim sim = start_sim(dir, {"--rate", "38400"});
        std::optional<WineComPort> port;
        port.emplace(1, sim.line);
        WineRun run = run_dumputil_exe(dir, {typed, "/B4", "/Y"}, std::nullopt,
                                       row.japanese ? japanese_windows() : ENGLISH_WINDOWS);
        // Without a load the instrument's session goes on: stop it.
        if (run.out.find("It takes a few minutes.") == std::string::npos)
            kill(sim.process.pid, SIGTERM);
        ProcessResult simulated = finish_process(sim.process, 10000);
        port.reset();
        std::string out = with_lf_line_ends(run.out);
        EXPECT_EQ(run.exit_code, 0) << shown(out) << run.err;
        EXPECT_NE(out.find("\nFILENAME: \"" + expected_name + "\"\n"), std::string::npos) << shown(out);
        EXPECT_TRUE(ends_with(out, "\nSuccess END\n")) << shown(out);
        EXPECT_EQ(run.err, "");
        std::string received = read_text_file(dir + "/RECEIVED.BIN");
        EXPECT_TRUE(received == std::string(image.begin(), image.end())) << "received " << received.size();
        EXPECT_EQ(simulated.exit_code, 0) << simulated.err;
    }
}

// dumputil-file.exe reads the header of the file named, whatever its name
// and however long its path.
TEST(WineNames, FileProgramReadsTheNamedFile)
{
    struct Row {
        const char* what;
        bool japanese;
        std::string file; // "" for a file at the end of a long path
        bool absolute;    // named by its whole Windows path
    };
    const Row rows[] = {
        {"katakana on a Japanese Windows", true, "ヂ.bin", false},
        {"kanji on an English Windows", false, "音色.bin", false},
        {"a long absolute path", false, "", true},
        {"a long relative path", false, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        std::string dir = fixture_dir();
        std::string file = row.file.empty() ? long_folder(dir).substr(dir.size() + 1) + "/PRESET.BIN" : row.file;
        write_fixture(dir, file, system_image(PRESET, 0x0105, THREE_PACKETS, 5));
        std::string named = row.absolute ? windows_path(dir + "/" + file) : file;
        WineRun run = run_windows_exe("dumputil-file.exe", dir, {named}, std::nullopt,
                                      row.japanese ? japanese_windows() : ENGLISH_WINDOWS);
        std::string out = with_lf_line_ends(run.out);
        EXPECT_EQ(run.exit_code, 0) << shown(out) << run.err;
        EXPECT_EQ(out.rfind(named + "\n  kind           PRESET\n", 0), 0u) << shown(out);
        EXPECT_NE(out.find("\n  version        01.05\n"), std::string::npos) << shown(out);
        EXPECT_EQ(run.err, "");
    }
}

// What a terminal shows, without Wine's escape sequences (the cursor's
// moves and its hiding while the console draws).
std::string screen_of(const std::string& terminal)
{
    return std::regex_replace(terminal, std::regex("\x1b\\[[0-9;?]*[A-Za-z]"), "");
}

// On a console an accented name shows as typed: the console is given
// UTF-16, not bytes it would read in its OEM code page ("PRΘSET").
TEST(WineNames, AConsoleShowsTheNameAsTyped)
{
    struct Row {
        const char* exe;
        std::vector<std::string> args;
        const char* shown;
    };
    // COM2 of the prefix points at nothing: the load ends at the port.
    const Row rows[] = {
        {"dumputil.exe", {"préset", "/C2", "/Y"}, "FILENAME: \"PRéSET.BIN\""},
        {"dumputil-file.exe", {"préset.bin"}, "préset.bin"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.exe);
        std::string dir = fixture_dir();
        write_fixture(dir, "préset.bin", system_image(PRESET, 0x0105, THREE_PACKETS, 6));
        WineRun run = run_windows_exe_on_terminal(row.exe, dir, row.args, ENGLISH_WINDOWS);
        EXPECT_FALSE(run.timed_out);
        std::string screen = screen_of(run.out);
        EXPECT_NE(screen.find(row.shown), std::string::npos) << shown(screen);
    }
}

} // namespace
