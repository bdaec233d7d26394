#include "ports/system_message_win32.h"

#include <climits>
#include <windows.h>

const char* system_message(unsigned long error, char* text, size_t size)
{
    wchar_t wide[512];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                  wide, sizeof wide / sizeof wide[0], nullptr);
    while (length > 0 && (wide[length - 1] == L'\r' || wide[length - 1] == L'\n' || wide[length - 1] == L' '))
        --length;
    if (length > 0 && wide[length - 1] == L'.')
        --length;
    if (length == 0 || size == 0 || size > INT_MAX)
        return nullptr;
    int n = WideCharToMultiByte(CP_UTF8, 0, wide, static_cast<int>(length), text, static_cast<int>(size) - 1,
                                nullptr, nullptr);
    if (n <= 0)
        return nullptr;
    text[n] = '\0';
    return text;
}
