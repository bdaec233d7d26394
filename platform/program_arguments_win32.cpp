#include "platform/program_arguments.h"

#include <windows.h>

#include "platform/wide_text_win32.h"

// The C runtime's own splitting of the command line, in UTF-16: the same
// rules (quotes, backslashes) as the narrow argv that main got.
struct RuntimeStartInfo {
    int new_mode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expand_wildcards,
                              RuntimeStartInfo* start_info);

namespace {

// A command line holds at most 32 767 UTF-16 characters; each takes at
// most three bytes of UTF-8 (a surrogate pair, two characters, four).
constexpr size_t COMMAND_LINE_LONGEST = 32767;
char text[COMMAND_LINE_LONGEST * 3 + COMMAND_LINE_LONGEST + 1];
char* arguments[COMMAND_LINE_LONGEST + 1];

} // namespace

// Where the wide arguments cannot be had, main's own stay: an ASCII
// command line is the same in both.
void program_arguments(int* argc, char*** argv)
{
    int count = 0;
    wchar_t** wide = nullptr;
    wchar_t** environment = nullptr;
    RuntimeStartInfo start_info{0};
    if (__wgetmainargs(&count, &wide, &environment, 0, &start_info) != 0 || wide == nullptr || count < 1 ||
        static_cast<size_t>(count) > COMMAND_LINE_LONGEST)
        return;
    size_t used = 0;
    for (int i = 0; i < count; ++i) {
        if (used >= sizeof text || !utf8_from_wide(wide[i], text + used, sizeof text - used))
            return;
        arguments[i] = text + used;
        while (text[used] != '\0')
            ++used;
        ++used;
    }
    arguments[count] = nullptr;
    *argc = count;
    *argv = arguments;
}
