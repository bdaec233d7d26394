#include "platform/stdio_text.h"

#include <cstdio>
#include <cstdlib>
#include <windows.h>

namespace {

UINT console_code_page = 0; // 0: unchanged

void give_code_page_back()
{
    if (console_code_page != 0)
        SetConsoleOutputCP(console_code_page);
}

// Windows ends the process once every handler passed the event on: the
// console gets its code page back first.
BOOL WINAPI on_console_control(DWORD)
{
    std::fflush(stdout);
    std::fflush(stderr);
    give_code_page_back();
    return FALSE;
}

bool is_console(DWORD stream)
{
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(stream), &mode) != 0;
}

} // namespace

// Both streams share the one console's code page. stdio hands each
// printf's bytes to WriteFile, which the console decodes as UTF-8 then.
void stdio_text_as_utf8()
{
    if (!is_console(STD_OUTPUT_HANDLE) && !is_console(STD_ERROR_HANDLE))
        return;
    UINT code_page = GetConsoleOutputCP();
    if (code_page == 0 || code_page == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8))
        return;
    console_code_page = code_page;
    std::atexit(give_code_page_back);
    SetConsoleCtrlHandler(on_console_control, TRUE);
}
