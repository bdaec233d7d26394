// dumputil-file.exe under Wine: its usage text, an image it makes and its
// report on that image, each the Linux program's (with CR LF line ends).
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/pty_sim.h"
#include "tests/support/line_ends.h"
#include "tests/support/transfer_support.h"
#include "tests/windows/wine_program.h"

namespace {

// Runs in the folder the Wine run uses, so both programs find the same files by relative name.
ProcessResult on_linux(const std::string& dir, const std::vector<std::string>& args)
{
    Process process = start_in(dir, "dumputil-file", args);
    return finish_process(process, 20000);
}

TEST(WineFile, HelpIsTheLinuxProgramsText)
{
    std::string dir = fixture_dir();
    WineRun wine = run_windows_exe("dumputil-file.exe", dir, {"--help"});
    EXPECT_FALSE(wine.timed_out);
    EXPECT_EQ(wine.exit_code, 0) << wine.err;
    // Checked before the line ends are converted, as the comparison below works on converted text
    // and would not show a missing CR.
    EXPECT_NE(wine.out.find("\r\n"), std::string::npos);
    EXPECT_EQ(with_lf_line_ends(wine.out), on_linux(dir, {"--help"}).out);
}

TEST(WineFile, MakesAnImageAndTellsWhatDumputilMakesOfIt)
{
    std::string dir = fixture_dir();
    WineRun made = run_windows_exe("dumputil-file.exe", dir, {"--make", "preset", "1.05", "40000", "PRESET.BIN"});
    EXPECT_FALSE(made.timed_out);
    EXPECT_EQ(made.exit_code, 0) << made.err;
    EXPECT_EQ(with_lf_line_ends(made.out), "PRESET.BIN: PRESET image, version 01.05, 40000 bytes (declared size 40001)\n");
    // An assertion, since the comparisons below need LINUX.BIN. The type is in capitals here and
    // lower case above, yet the images must match.
    ASSERT_EQ(on_linux(dir, {"--make", "PRESET", "1.05", "40000", "LINUX.BIN"}).exit_code, 0);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing both 40000-byte images.
    EXPECT_TRUE(read_text_file(dir + "/PRESET.BIN") == read_text_file(dir + "/LINUX.BIN"));

    WineRun told = run_windows_exe("dumputil-file.exe", dir, {"PRESET.BIN"});
    EXPECT_EQ(told.exit_code, 0) << told.out << told.err;
    // Both programs read the same PRESET.BIN, so even the file name in their reports agrees.
    ProcessResult linux_told = on_linux(dir, {"PRESET.BIN"});
    EXPECT_EQ(linux_told.exit_code, 0);
    EXPECT_EQ(with_lf_line_ends(told.out), linux_told.out);

    // The image stands now: --make writes over no file.
    WineRun again = run_windows_exe("dumputil-file.exe", dir, {"--make", "PCM", "1.00", "100", "PRESET.BIN"});
    EXPECT_EQ(again.exit_code, 1);
    // LINUX.BIN is the untouched reference: a 100-byte PCM image written over PRESET.BIN would no
    // longer equal it.
    EXPECT_TRUE(read_text_file(dir + "/PRESET.BIN") == read_text_file(dir + "/LINUX.BIN"));
}

} // namespace
