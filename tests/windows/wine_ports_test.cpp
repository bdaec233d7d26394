// dumputil-ports.exe under Wine, and dumputil.exe given a usb: name. Wine
// has no device nodes in the ports class and no USB serial adapters: what
// it shows are the ports of its registry map (COM1 to COM4 of the prefix,
// one of them on a pseudo-terminal) and the usb: names that match nothing.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/line_ends.h"
#include "tests/support/pty.h"
#include "tests/support/screen_text.h"
#include "tests/support/transfer_support.h"
#include "tests/windows/wine_program.h"
#include "version.h"

namespace {

const char PORTS[] = "dumputil-ports.exe";

TEST(WinePorts, VersionHelpAndWhatItDoesNotTake)
{
    std::string dir = fixture_dir();
    WineRun version = run_windows_exe(PORTS, dir, {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, std::string("dumputil-ports ") + DUMPUTIL_VERSION + "\r\n");
    WineRun help = run_windows_exe(PORTS, dir, {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("Usage: dumputil-ports [--help | --version]\r\n\r\nLists the COM ports", 0), 0u)
        << shown(help.out);
    // Its opens move a port's DTR on many drivers: the help says so and
    // promises no port that is left as it was.
    EXPECT_NE(help.out.find("many drivers raise the port's DTR line"), std::string::npos) << shown(help.out);
    EXPECT_EQ(help.out.find("nothing changed"), std::string::npos) << shown(help.out);
    WineRun unknown = run_windows_exe(PORTS, dir, {"COM1"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.err.rfind("dumputil-ports: unknown argument: COM1\r\nUsage: ", 0), 0u) << shown(unknown.err);
}

// Wine opens a port whose mapping leads nowhere, and fails when its
// settings are read. The machine's own serial devices are no ports of the
// prefix: Wine runs where /dev names none, so the list ends at COM4.
TEST(WinePorts, ThePrefixsPortsAsWineShowsThem)
{
    PtyPair pty;
    WineComPort com1(1, pty.slave_path);
    WineRun r = run_windows_exe(PORTS, fixture_dir(), {}, std::nullopt,
                                {"DUMPUTIL_COM2=usb:ffff:fffe", "DUMPUTIL_COM3=com1"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    std::string out = with_lf_line_ends(r.out);
    EXPECT_EQ(r.out, with_crlf_line_ends(out)) << "a line that does not end in CR LF";
    // The registry's ports alone: no device node, no name in Device Manager.
    EXPECT_TRUE(std::regex_search(out, std::regex("^Serial devices on this machine:\n"
                                                  "  COM1 +ok\n"
                                                  "  COM2 +cannot be used: [^\n]*[^ \n]\n"
                                                  "  COM3 +cannot be used: [^\n]*[^ \n]\n"
                                                  "  COM4 +cannot be used: [^\n]*[^ \n]\n\n")))
        << shown(out);
    EXPECT_EQ(out.find('"'), std::string::npos) << shown(out);
    EXPECT_TRUE(std::regex_search(out, std::regex("\n\nThe ports of dumputil today \\(DUMPUTIL_COM1 to DUMPUTIL_COM4 "
                                                  "choose others\\):\n"
                                                  "  COM1  \\\\\\\\\\.\\\\COM1, the default: ok\n"
                                                  "  COM2  usb:ffff:fffe, set by DUMPUTIL_COM2: no such USB serial "
                                                  "adapter is plugged in\n"
                                                  "  COM3  \\\\\\\\\\.\\\\com1, set by DUMPUTIL_COM3: ok\n"
                                                  "  COM4  \\\\\\\\\\.\\\\COM4, the default: cannot be used: "
                                                  "[^\n]*[^ \n]\n$")))
        << shown(out);
}

// The same refusal as on Linux, before the port is touched.
TEST(WinePorts, AUsbNameThatMatchesNoAdapterIsRefusedAsOnLinux)
{
    WineRun run = run_dumputil_exe(fixture_dir(), {"os", "/C2"}, std::nullopt, {"DUMPUTIL_COM2=usb:0403:6001"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_NE(run.out.find(with_crlf_line_ends("\nPort open error occured.\n")), std::string::npos) << shown(run.out);
    EXPECT_EQ(run.err, with_crlf_line_ends("dumputil: COM2: usb:0403:6001: no such USB serial adapter is plugged in\n"
                                           "COM 2 not exist or unable to use.\n"));
}

} // namespace
