// The built dumputil-ports on this machine: its own switches, a port held
// by this test, a usb: name that no adapter has, and the machine's legacy
// UARTs as sysfs reports them.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/pty.h"
#include "version.h"

namespace {

std::string first_line_of(const std::string& path)
{
    std::string text;
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr)
        return text;
    char line[256];
    if (fgets(line, sizeof line, file) != nullptr)
        text = line;
    fclose(file);
    return text.substr(0, text.find('\n'));
}

std::string line_with(const std::string& text, const std::string& start)
{
    size_t at = text.find("\n" + start);
    if (at == std::string::npos)
        return "";
    size_t end = text.find('\n', at + 1);
    return text.substr(at + 1, end - at - 1);
}

TEST(PortsProgram, VersionHelpAndWhatItDoesNotTake)
{
    std::string program = built_binary("dumputil-ports");
    ProcessResult version = run_process(program, {"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_EQ(version.out, std::string("dumputil-ports ") + DUMPUTIL_VERSION + "\n");
    ProcessResult help = run_process(program, {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_EQ(help.out.rfind("Usage: dumputil-ports [--help | --version]\n", 0), 0u) << help.out;
    ProcessResult unknown = run_process(program, {"/dev/ttyS0"});
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(unknown.out, "");
    EXPECT_EQ(unknown.err.rfind("dumputil-ports: unknown argument: /dev/ttyS0\nUsage: ", 0), 0u) << unknown.err;
}

TEST(PortsProgram, ThisMachinesPortsAsTheyAre)
{
    PtyPair pty;
    int held = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(held, 0) << strerror(errno);
    ProcessResult r = run_process(built_binary("dumputil-ports"), {},
                                  {"DUMPUTIL_COM1=" + pty.slave_path, "DUMPUTIL_COM2=usb:ffff:fffe"});
    close(held);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // The holder is this test, as /proc shows it.
    EXPECT_EQ(line_with(r.out, "  COM1"), "  COM1  " + pty.slave_path + ", set by DUMPUTIL_COM1: in use by another "
                                              "program: " + std::to_string(getpid()) + " " +
                                              first_line_of("/proc/self/comm"));
    // No USB adapter has the reserved vendor 0xFFFF.
    EXPECT_EQ(line_with(r.out, "  COM2"),
              "  COM2  usb:ffff:fffe, set by DUMPUTIL_COM2: no such USB serial adapter is plugged in");

    // Each legacy UART that sysfs knows has its line; one of unknown type
    // has no hardware behind it, one of a known type is not said to lack it.
    DIR* dir = opendir("/sys/class/tty");
    ASSERT_NE(dir, nullptr);
    int uarts = 0;
    while (struct dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name.rfind("ttyS", 0) != 0 || access(("/sys/class/tty/" + name + "/device").c_str(), F_OK) != 0)
            continue;
        SCOPED_TRACE(name);
        ++uarts;
        std::string line = line_with(r.out, "  /dev/" + name + " ");
        ASSERT_NE(line, "") << r.out;
        bool unknown = first_line_of("/sys/class/tty/" + name + "/type") == "0";
        bool present = access(("/dev/" + name).c_str(), F_OK) == 0;
        EXPECT_EQ(line.find("no hardware behind it") != std::string::npos, unknown && present) << line;
        EXPECT_EQ(line.find("no such device") != std::string::npos, !present) << line;
    }
    closedir(dir);
    RecordProperty("legacy_uarts", uarts);
}

// dumputil-ports judges a COMn as dumputil's open does: what no instrument
// can be behind is no port, and the maker of pseudo-terminals has no
// holders (their owners each hold a terminal of their own); the program's
// own terminal and a variable set but empty are refused.
TEST(PortsProgram, JudgesEachChoiceAsDumputilsOpenDoes)
{
    char folder[] = "/tmp/ports-kinds.XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string plain = std::string(folder) + "/plain";
    std::string fifo = std::string(folder) + "/fifo";
    int fd = open(plain.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    close(fd);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    PtyPair pty; // a pseudo-terminal's owner, which /dev/ptmx is not held by
    const struct {
        std::vector<std::string> env;
        std::string com1;
        std::string com2;
    } runs[] = {
        {{"DUMPUTIL_COM1=" + plain, "DUMPUTIL_COM2=" + std::string(folder)},
         "  COM1  " + plain + ", set by DUMPUTIL_COM1: not a serial device",
         "  COM2  " + std::string(folder) + ", set by DUMPUTIL_COM2: not a serial device"},
        {{"DUMPUTIL_COM1=" + fifo, "DUMPUTIL_COM2=/dev/ptmx"},
         "  COM1  " + fifo + ", set by DUMPUTIL_COM1: not a serial device",
         "  COM2  /dev/ptmx, set by DUMPUTIL_COM2: not a serial device"},
        {{"DUMPUTIL_COM1=/dev/tty", "DUMPUTIL_COM2="},
         "  COM1  /dev/tty, set by DUMPUTIL_COM1: the terminal this program runs in, not an instrument's port",
         "  COM2  \"\": DUMPUTIL_COM2 is set but empty"},
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.com1);
        ProcessResult r = run_process(built_binary("dumputil-ports"), {}, run.env);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(line_with(r.out, "  COM1"), run.com1);
        EXPECT_EQ(line_with(r.out, "  COM2"), run.com2);
    }
    unlink(plain.c_str());
    unlink(fifo.c_str());
    rmdir(folder);
}

} // namespace
