#include "main/command_line.h"

#include "platform/console.h"
#include "platform/dos_path.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "settings/run_settings.h"

namespace {

const char USAGE_TEXT[] =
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

// Every name a host opens is kept whole, with its extension. A longer one
// (a Linux argument may hold 128 KiB) is kept one character past that
// length, so that no host opens it: it is refused as a file that cannot be
// opened, never taken for a shorter name.
constexpr size_t NAME_KEPT = DOS_NAME_LONGEST + 1;
char file_name_buffer[NAME_KEPT + 1];
// An argument that begins with '/', normalised to see whether it is the
// host's absolute path to a file.
char candidate_buffer[NAME_KEPT + 1];

[[noreturn]] void command_line_error(const char* message)
{
    con_eprintf("%s", message);
    exit_program(1);
}

void apply_switch(const char* argument)
{
    char letter = argument[1];
    if (letter >= 'a' && letter <= 'z')
        letter = static_cast<char>(letter - 'a' + 'A');
    // Valued switches take their value from the third character alone; for
    // "/" or "-" alone there is no third character to look at.
    int value = letter != '\0' ? argument[2] - '0' : -1;
    switch (letter) {
    case 'C':
        if (value < 1 || value > 4)
            command_line_error("Bad COM No.");
        run_settings.port = static_cast<uint8_t>(value);
        break;
    case 'B':
        if (value < 1 || value > 4)
            command_line_error("Bad BAUD Rate");
        run_settings.rate_index = static_cast<uint8_t>(value);
        break;
    case 'W':
        if (value < 1 || value > 9)
            command_line_error("Bad Wait Time");
        run_settings.wait_ms = static_cast<uint16_t>(value);
        run_settings.wait_given = 1;
        break;
    case 'I':
        run_settings.flags |= OPT_IPL;
        break;
    case 'Y':
        run_settings.flags |= OPT_NO_PAUSE;
        break;
    case 'A':
        run_settings.flags |= OPT_NO_VERSION_CHECK;
        break;
    case 'R':
        run_settings.flags |= OPT_RESTART;
        break;
    case '0':
        run_settings.flags |= OPT_FACTORY;
        break;
    default:
        command_line_error("Bad SW!\n");
    }
}

// A switch begins with '-' or '/'. On a host whose absolute paths begin
// with '/' (POSIX; a shell's completion writes them), one that names an
// existing file is that file's name instead.
bool is_switch(const char* argument)
{
    if (argument[0] == '-')
        return true;
    if (argument[0] != '/')
        return false;
    normalize_file_name(argument, candidate_buffer, sizeof candidate_buffer);
    return !dos_path_is_host_file(candidate_buffer, argument);
}

} // namespace

char* normalize_file_name(const char* name, char* out, size_t size)
{
    size_t length = 0;
    bool has_dot = false;
    for (; name[length] != '\0' && length + 1 < size; ++length) {
        char c = name[length];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        if (c == '.')
            has_dot = true;
        out[length] = c;
    }
    if (!has_dot && name[length] == '\0')
        for (const char* extension = ".BIN"; *extension != '\0' && length + 1 < size; ++extension)
            out[length++] = *extension;
    out[length] = '\0';
    return out;
}

void parse_command_line(int argc, char** argv)
{
    run_settings.port = 1;
    run_settings.rate_index = 2;
    run_settings.wait_ms = 0;
    run_settings.wait_given = 0;
    run_settings.flags = 0;
    run_settings.file_name = nullptr;

    if (argc <= 1) {
        con_printf("%s", USAGE_TEXT);
        exit_program(0);
    }
    for (int i = argc - 1; i >= 1; --i) {
        const char* argument = argv[i];
        if (is_switch(argument)) {
            apply_switch(argument);
        } else {
            run_settings.file_name = normalize_file_name(argument, file_name_buffer, sizeof file_name_buffer);
            file_name_as_typed(argument);
        }
    }
    if (run_settings.file_name == nullptr)
        command_line_error("No file name!\n");
}
