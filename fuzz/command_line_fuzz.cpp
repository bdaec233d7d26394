// The start-up over any argument vector: the command line, the file name's
// normalisation and the settings lines, up to the port's opening (COM1 to
// COM4 are absent here, so every run that gets that far ends there).
// Input: the arguments after the program's name, each ended by a 0 byte.
//
// Checked beyond a clean run: the verdict, the settings and every line
// printed, against the command line's rules worked out here on their own;
// normalize_file_name on each argument, into a buffer of exactly the room
// it asks for, so that a byte written past it is caught.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_program.h"
#include "main/command_line.h"
#include "main/entry.h"
#include "platform/dos_path.h"
#include "settings/run_settings.h"
#include "version.h"
#include "virtual/virtual_machine.h"

namespace {

constexpr size_t MAX_ARGUMENTS = 64;

const char USAGE_TEXT[] = " USAGE: DUMPUTIL [filename] [/C1-C4] [/B1-B4] [/I] [/W1-W9] [/Y] [/A] [/R]\n"
                         " <switch>\n"
                         "  /C1~C4:COM1~COM4 (default=COM1)\n"
                         "  /B1~B4:BAUD 28800,38400,57600,115200[baud]\n"
                         "  /I    :for IPL\n"
                         "  /W1~W9:wait 1~9[ms] each 8byte\n"
                         "  /Y    :pause OFF\n"
                         "  /A    :version check OFF(transmit anyway)\n"
                         "  /R    :restart Q7/Q9 after trans\n"
                         "  /0    :(for Factory use)";
const std::string BANNER = std::string("ZELV Q7/Q9 System Data Dump Utility (for PCAT) ver. ") + DUMPUTIL_VERSION + "\n";

struct Settings {
    int port = 1;
    int rate_index = 2;
    int wait_ms = 0;
    bool wait_given = false;
    int flags = 0;
    std::string file_name;
    bool named = false;
    const char* error = nullptr; // the message on standard error, if any
};

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string normalized(const std::string& name)
{
    std::string out;
    for (char c : name)
        out += upper(c);
    if (name.find('.') == std::string::npos)
        out += ".BIN";
    return out;
}

// An argument that begins with '/' is the file name where the host takes
// it for an absolute path to a file (tests/main checks when it does).
bool host_file(const std::string& a)
{
    return a[0] == '/' && dos_path_is_host_file(normalized(a).c_str(), a.c_str());
}

// The command line's rules: right to left, the first error ends the scan.
Settings expected_settings(const std::vector<std::string>& args)
{
    Settings s;
    for (size_t i = args.size(); i-- > 0;) {
        const std::string& a = args[i];
        if (a.empty() || (a[0] != '-' && a[0] != '/') || host_file(a)) {
            s.file_name = normalized(a);
            s.named = true;
            continue;
        }
        char letter = a.size() > 1 ? upper(a[1]) : '\0';
        int value = a.size() > 2 ? a[2] - '0' : -'0';
        switch (letter) {
        case 'C':
            if (value < 1 || value > 4)
                return s.error = "Bad COM No.", s;
            s.port = value;
            break;
        case 'B':
            if (value < 1 || value > 4)
                return s.error = "Bad BAUD Rate", s;
            s.rate_index = value;
            break;
        case 'W':
            if (value < 1 || value > 9)
                return s.error = "Bad Wait Time", s;
            s.wait_ms = value;
            s.wait_given = true;
            break;
        case 'I': s.flags |= OPT_IPL; break;
        case 'Y': s.flags |= OPT_NO_PAUSE; break;
        case 'A': s.flags |= OPT_NO_VERSION_CHECK; break;
        case 'R': s.flags |= OPT_RESTART; break;
        case '0': s.flags |= OPT_FACTORY; break;
        default: return s.error = "Bad SW!\n", s;
        }
    }
    if (!s.named)
        s.error = "No file name!\n";
    return s;
}

struct Run {
    std::vector<char*> argv;
};

int run_main(void* arg)
{
    Run& run = *static_cast<Run*>(arg);
    return dumputil_main(static_cast<int>(run.argv.size()) - 1, run.argv.data());
}

void check_normalize(const std::string& name)
{
    // Exactly the room the function asks for: strlen + 5.
    std::unique_ptr<char[]> out(new char[name.size() + 5]);
    char* result = normalize_file_name(name.c_str(), out.get(), name.size() + 5);
    if (result != out.get() || std::string(result) != normalized(name))
        fuzz_fail("normalize_file_name(\"%s\") gave \"%s\"", name.c_str(), result);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t i = 0; i < size && args.size() < MAX_ARGUMENTS; ++i) {
        if (data[i] == 0) {
            args.emplace_back(reinterpret_cast<const char*>(data + start), i - start);
            start = i + 1;
        }
    }
    if (start < size && args.size() < MAX_ARGUMENTS)
        args.emplace_back(reinterpret_cast<const char*>(data + start), size - start);

    fuzz_reset_program();
    for (int com = 1; com <= 4; ++com)
        vm_set_bios_com_address(com, 0);
    // Each argument in a block of its own, so that a read past its end is caught.
    std::vector<std::unique_ptr<char[]>> blocks;
    Run run;
    static char program_name[] = "dumputil";
    run.argv.push_back(program_name);
    for (const std::string& a : args) {
        blocks.emplace_back(new char[a.size() + 1]);
        std::memcpy(blocks.back().get(), a.c_str(), a.size() + 1);
        run.argv.push_back(blocks.back().get());
    }
    run.argv.push_back(nullptr);

    int code = fuzz_run(run_main, &run);

    Settings want = expected_settings(args);
    std::string out_start = BANNER;
    if (args.empty()) {
        if (code != 0 || fuzz_out != out_start + USAGE_TEXT || !fuzz_err.empty())
            fuzz_fail("no arguments: not the usage text with exit code 0 (%d)", code);
    } else if (want.error != nullptr) {
        if (code != 1 || fuzz_out != out_start || fuzz_err != want.error)
            fuzz_fail("expected \"%s\" on standard error and exit code 1 (%d)", want.error, code);
    } else {
        static const char* const RATE[] = {"", "28.8", "38.4", "57.6", "115.2"};
        char serial[96];
        snprintf(serial, sizeof serial, "SERIAL  : COM=%d  BAUD=%sK[baud]  WAIT=%d[ms]\n\n", want.port,
                 RATE[want.rate_index], want.wait_ms);
        std::string expected_out = out_start + "\nFILENAME: \"" + want.file_name + "\"\n" + serial +
                                   "Port open error occured.\n";
        char refusal[64];
        snprintf(refusal, sizeof refusal, "COM %d not exist or unable to use.\n", want.port);
        if (code != 1 || fuzz_out != expected_out || fuzz_err != refusal)
            fuzz_fail("settings lines or the port's refusal wrong (exit code %d)", code);
        const RunSettings& r = run_settings;
        if (r.port != want.port || r.rate_index != want.rate_index || r.wait_ms != want.wait_ms ||
            (r.wait_given != 0) != want.wait_given || r.flags != want.flags || r.file_name == nullptr ||
            want.file_name != r.file_name)
            fuzz_fail("settings differ from the command line's");
    }

    for (const std::string& a : args)
        check_normalize(a);
    return 0;
}
