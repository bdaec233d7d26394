/*
 * Checks how the program's arguments turn into run_settings, and what is printed when they are
 * refused or absent. Argument lists that should be accepted are parsed in the test process and
 * read back from run_settings, which those parses share, so each parse must set the fields afresh.
 * Lists that should end the program go through run_entry, which runs the whole entry in a child
 * process and returns its output and exit code. The last test starts the virtual machine with
 * nothing attached, to see the settings printed before the port fails.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "main/command_line.h"
#include "main/entry.h"
#include "platform/dos_path.h"
#include "settings/run_settings.h"
#include "tests/support/child.h"
#include "version.h"

namespace {

const std::string BANNER = std::string("ZELV Q7/Q9 System Data Dump Utility (for PCAT) ver. ") + DUMPUTIL_VERSION + "\n";

const char USAGE[] =
    " USAGE: DUMPUTIL [filename] [/C1-C4] [/B1-B4] [/I] [/W1-W9] [/Y] [/A] [/R]\n"
    " <switch>\n"
    "  /C1~C4:COM1~COM4 (default=COM1)\n"
    "  /B1~B4:BAUD 28800,38400,57600,115200[baud]\n"
    "  /I    :for IPL\n"
    "  /W1~W9:wait 1~9[ms] each 8byte\n"
    "  /Y    :pause OFF\n"
    "  /A    :version check OFF(transmit anyway)\n"
    "  /R    :restart Q7/Q9 after trans\n"
    "  /0    :(for Factory use)";

// The pointers lead into args, so args must outlive the result and must not grow or move
// meanwhile. The closing null is left out of the argc that callers pass.
std::vector<char*> make_argv(std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    return argv;
}

ChildResult run_entry(std::vector<std::string> args)
{
    args.insert(args.begin(), "dumputil");
    return run_in_child([&] {
        auto argv = make_argv(args);
        return dumputil_main(static_cast<int>(args.size()), argv.data());
    });
}

struct Accepted {
    std::vector<std::string> args;
    uint8_t port, rate_index;
    uint16_t wait_ms;
    // wait_given tells a /W switch apart from the default wait of 0: /W9 gives a wait of 9 and a 1
    // here.
    uint8_t wait_given, flags;
    const char* file_name;
};

// The brackets keep an empty argument visible: it prints as [].
void print_args(const std::vector<std::string>& args, std::ostream* os)
{
    for (const auto& a : args)
        *os << '[' << a << ']';
}

void PrintTo(const Accepted& row, std::ostream* os) { print_args(row.args, os); }

class AcceptedCommandLine : public ::testing::TestWithParam<Accepted> {};

// Runs without a child, so a row that the parser refused would end the test program itself.
TEST_P(AcceptedCommandLine, FillsRunSettings)
{
    const Accepted& row = GetParam();
    std::vector<std::string> args = row.args;
    args.insert(args.begin(), "dumputil");
    auto argv = make_argv(args);
    parse_command_line(static_cast<int>(args.size()), argv.data());
    EXPECT_EQ(run_settings.port, row.port);
    EXPECT_EQ(run_settings.rate_index, row.rate_index);
    EXPECT_EQ(run_settings.wait_ms, row.wait_ms);
    EXPECT_EQ(run_settings.wait_given, row.wait_given);
    EXPECT_EQ(run_settings.flags, row.flags);
    EXPECT_STREQ(run_settings.file_name, row.file_name);
}

// That the leftmost wins fits a scan from the last argument to the first, where each later find
// overwrites: /C2 /C3 ends with port 2. Only the character after the letter counts, so /C12 is
// port 1. The extension is added only when the last part of the name has no dot.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedCommandLine,
    ::testing::Values(
        Accepted{{"os"}, 1, 2, 0, 0, 0, "OS.BIN"},
        Accepted{{"A", "B"}, 1, 2, 0, 0, 0, "A.BIN"},                 // leftmost name stays
        Accepted{{"/C2", "/C3", "X"}, 2, 2, 0, 0, 0, "X.BIN"},        // leftmost switch stays
        Accepted{{"/c3", "-i", "x"}, 3, 2, 0, 0, OPT_IPL, "X.BIN"},   // either case, either lead
        Accepted{{"/C12", "/Yes", "x"}, 1, 2, 0, 0, OPT_NO_PAUSE, "X.BIN"},
        Accepted{{"/W9", "/B4", "x"}, 1, 4, 9, 1, 0, "X.BIN"},
        Accepted{{"/0", "/R", "/A", "/Y", "/I", "x"}, 1, 2, 0, 0,
                 OPT_FACTORY | OPT_RESTART | OPT_NO_VERSION_CHECK | OPT_NO_PAUSE | OPT_IPL, "X.BIN"},
        Accepted{{"os.dat"}, 1, 2, 0, 0, 0, "OS.DAT"},
        Accepted{{"..\\os"}, 1, 2, 0, 0, 0, "..\\OS"},                // '.' in a directory part
        Accepted{{"os."}, 1, 2, 0, 0, 0, "OS."},
        Accepted{{"fw/os"}, 1, 2, 0, 0, 0, "FW/OS.BIN"},
        Accepted{{"\xe9t\xe9"}, 1, 2, 0, 0, 0, "\xe9T\xe9.BIN"},      // bytes above 127 unchanged
        Accepted{{""}, 1, 2, 0, 0, 0, ".BIN"}));

struct Refused {
    std::vector<std::string> args;
    const char* message;
};

void PrintTo(const Refused& row, std::ostream* os) { print_args(row.args, os); }

class RefusedCommandLine : public ::testing::TestWithParam<Refused> {};

// The banner is printed even though the arguments are refused, and no usage text follows it. The
// message must match to the newline, which only some of them have.
TEST_P(RefusedCommandLine, PrintsFirstErrorOnStandardErrorAndExits1)
{
    const Refused& row = GetParam();
    ChildResult r = run_entry(row.args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, BANNER);
    EXPECT_EQ(r.err, row.message);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RefusedCommandLine,
    ::testing::Values(
        Refused{{"/X", "/C9", "X"}, "Bad COM No."},   // the scan meets /C9 first
        Refused{{"/C9", "/X", "X"}, "Bad SW!\n"},
        Refused{{"/X"}, "Bad SW!\n"},                  // before the missing name
        Refused{{"/C0", "x"}, "Bad COM No."},
        Refused{{"/C5", "x"}, "Bad COM No."},
        Refused{{"/C", "x"}, "Bad COM No."},
        Refused{{"/B5", "x"}, "Bad BAUD Rate"},
        Refused{{"/Bx", "x"}, "Bad BAUD Rate"},
        Refused{{"/W", "x"}, "Bad Wait Time"},
        Refused{{"/W0", "x"}, "Bad Wait Time"},
        Refused{{"/O", "x"}, "Bad SW!\n"},             // the letter, not the digit
        Refused{{"/", "x"}, "Bad SW!\n"},
        Refused{{"-", "x"}, "Bad SW!\n"},
        Refused{{"/Y", "/A"}, "No file name!\n"}));

TEST(Entry, NoArgumentsPrintsBannerAndUsageAndExits0)
{
    ChildResult r = run_entry({});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, std::string(BANNER) + USAGE);
    EXPECT_EQ(r.err, "");
}

// Every name a host opens is kept whole; a longer one stays longer than
// any host opens, so that it names no file, not even a shorter one.
TEST(Entry, LongFileNameIsKeptWholeUpToTheLongestAHostOpens)
{
    const size_t longest = DOS_NAME_LONGEST;
    struct Row {
        std::string name;
        std::string kept;
    };
    // With L for the longest name, at most L + 1 characters are kept. A name of L - 4 with .BIN
    // comes to exactly L and stays whole. One of L - 2 with .BIN would be L + 2, so the last
    // letter is cut and .BI remains, one character too long to open.
    const Row rows[] = {
        {std::string(5000, 'a'), std::string(5000, 'A') + ".BIN"},
        {std::string(longest - 4, 'a'), std::string(longest - 4, 'A') + ".BIN"},
        {std::string(longest, 'a') + ".b", std::string(longest, 'A') + "."},
        {std::string(longest - 2, 'a'), std::string(longest - 2, 'A') + ".BI"},
        {std::string(200000, 'a'), std::string(longest + 1, 'A')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name.size());
        std::vector<std::string> args = {"dumputil", row.name};
        auto argv = make_argv(args);
        parse_command_line(2, argv.data());
        EXPECT_EQ(std::string(run_settings.file_name), row.kept);
    }
}

} // namespace

#include "virtual/virtual_machine.h"

namespace {

TEST(Entry, PrintsSettingsLinesThenOpensThePort)
{
    // No instrument is attached, so the run ends at the port, after switches in mixed order and
    // case have been read.
    ChildResult r = run_in_child([] {
        vm_start();
        std::vector<std::string> args = {"dumputil", "/W3", "os", "/C2", "/b1"};
        auto argv = make_argv(args);
        return dumputil_main(static_cast<int>(args.size()), argv.data());
    });
    EXPECT_EQ(r.out, std::string(BANNER) +
                         "\nFILENAME: \"OS.BIN\"\n"
                         "SERIAL  : COM=2  BAUD=28.8K[baud]  WAIT=3[ms]\n\n"
                         "Port open error occured.\n");
    EXPECT_EQ(r.err, "dumputil: COM2: virtual: No such file or directory\n"
                     "COM 2 not exist or unable to use.\n");
    EXPECT_EQ(r.exit_code, 1);
}

} // namespace
