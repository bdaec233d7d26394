// The built dumputil-file: its own switches and command-line errors, a
// file that this user may not read, several files at once, and an image it
// makes loaded by the built dumputil into the built q7sim over a real
// pseudo-terminal.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/e2e/pty_sim.h"
#include "tests/support/process.h"
#include "tests/support/screen_text.h"
#include "tests/support/transfer_support.h"
#include "version.h"

namespace {

ProcessResult file_program(const std::vector<std::string>& args)
{
    return run_process(built_binary("dumputil-file"), args);
}

TEST(FileProgram, VersionHelpAndCommandLineErrors)
{
    ProcessResult version = file_program({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, std::string("dumputil-file ") + DUMPUTIL_VERSION + "\n");
    ProcessResult help = file_program({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("Usage: dumputil-file [--ipl] FILE...\n"
                             "       dumputil-file --make KIND VERSION SIZE OUT [--seed N]\n",
                             0),
              0u)
        << help.out;
    EXPECT_NE(help.out.find("when OUT\nexists or is a directory or a device, nothing is written and the exit\ncode is 1."), std::string::npos);

    const struct {
        std::vector<std::string> args;
        const char* first_line;
    } rows[] = {
        {{}, "dumputil-file: no file named"},
        {{"--ipl"}, "dumputil-file: no file named"},
        {{"--wait", "PRESET.BIN"},
         "dumputil-file: unknown option (name a file that begins with - as ./-name): --wait"},
        {{"PRESET.BIN", "--make"}, "dumputil-file: --make must be the first argument: --make"},
        {{"--make", "PRESET", "1.05"},
         "dumputil-file: --make needs KIND VERSION SIZE OUT, e.g. --make PRESET 1.05 40000 PRESET.BIN"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first_line);
        ProcessResult r = file_program(row.args);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), row.first_line);
    }
}

// Root reads every file: run as an ordinary user (tests/run-unprivileged).
TEST(FileProgram, AFileThisUserMayNotRead)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads every file";
    std::string dir = fixture_dir();
    std::string path = write_fixture(dir, "LOCKED.BIN", system_image(2, 0x0105, 100));
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    ProcessResult r = file_program({path});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, path + "\n  verdict        cannot be read: Permission denied\n");
    EXPECT_EQ(r.err, "");
}

// One report after another, a blank line between them; one file that
// dumputil refuses makes the exit code 1. --ipl holds for every file.
TEST(FileProgram, SeveralFilesOneVerdict)
{
    std::string dir = fixture_dir();
    std::string good = write_fixture(dir, "GOOD.BIN", system_image(2, 0x0105, 100));
    std::string ipl = write_fixture(dir, "IPL.BIN", system_image(4, 0x0105, 8300, 1, 8192));
    ProcessResult both = file_program({good, good});
    EXPECT_EQ(both.exit_code, 0) << both.out;
    size_t second = both.out.find("\n\n" + good + "\n");
    ASSERT_NE(second, std::string::npos) << both.out;
    EXPECT_EQ(both.out.substr(0, second + 1), both.out.substr(second + 2));

    ProcessResult mixed = file_program({good, dir + "/missing.bin"});
    EXPECT_EQ(mixed.exit_code, 1);
    EXPECT_TRUE(ends_with(mixed.out, "\n\n" + dir + "/missing.bin\n  verdict        cannot be read: No such file or "
                                                   "directory\n"))
        << mixed.out;

    ProcessResult with_ipl = file_program({"--ipl", ipl});
    EXPECT_EQ(with_ipl.exit_code, 0) << with_ipl.out;
    EXPECT_NE(with_ipl.out.find("\n  header         at offset 8192 (--ipl, dumputil's /I)\n"), std::string::npos);
    // After --, --ipl is a file's name.
    ProcessResult named = file_program({"--", "--ipl"});
    EXPECT_EQ(named.exit_code, 1);
    EXPECT_EQ(named.out, "--ipl\n  verdict        cannot be read: No such file or directory\n");
}

// The rehearsal: dumputil-file makes the image, finds that dumputil loads
// it, and dumputil loads it into q7sim, which receives it intact.
TEST(FileProgram, MadeImageLoadsIntoTheEmulatedInstrument)
{
    std::string dir = fixture_dir();
    ProcessResult made = file_program({"--make", "preset", "1.05", "3000", dir + "/PRESET.BIN", "--seed", "9"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    EXPECT_EQ(made.out, dir + "/PRESET.BIN: PRESET image, version 01.05, 3000 bytes (declared size 3001)\n");
    ProcessResult told = file_program({dir + "/PRESET.BIN"});
    EXPECT_EQ(told.exit_code, 0) << told.out;
    EXPECT_NE(told.out.find("\n  packets        3\n  verdict        dumputil loads it\n"), std::string::npos)
        << told.out;

    Sim sim = start_sim(dir, {});
    Process dumputil = start_in(dir, "dumputil", {"preset", "/B4", "/Y"}, {"DUMPUTIL_COM1=" + sim.line});
    ProcessResult load = finish_process(dumputil, 90000);
    EXPECT_EQ(load.exit_code, 0) << load.out << load.err;
    EXPECT_TRUE(ends_with(load.out, "\nSuccess END\n")) << load.out;
    if (load.out.find("\nIt takes a few minutes.") == std::string::npos)
        kill(sim.process.pid, SIGTERM);
    ProcessResult verdict = finish_process(sim.process, 10000);
    EXPECT_EQ(verdict.exit_code, 0) << verdict.err;
    EXPECT_TRUE(read_text_file(dir + "/RECEIVED.BIN") == read_text_file(dir + "/PRESET.BIN"));
}

} // namespace
