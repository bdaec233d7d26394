#include "platform/wide_text_win32.h"

#include <climits>
#include <windows.h>

bool wide_from_utf8(const char* text, wchar_t* out, size_t capacity)
{
    if (capacity == 0 || capacity > INT_MAX)
        return false;
    return MultiByteToWideChar(CP_UTF8, 0, text, -1, out, static_cast<int>(capacity)) > 0;
}

bool utf8_from_wide(const wchar_t* text, char* out, size_t capacity)
{
    if (capacity == 0 || capacity > INT_MAX)
        return false;
    return WideCharToMultiByte(CP_UTF8, 0, text, -1, out, static_cast<int>(capacity), nullptr, nullptr) > 0;
}

size_t wide_length_of_utf8(const char* text, size_t size)
{
    if (size == 0 || size > INT_MAX)
        return 0;
    int n = MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0);
    return n > 0 ? static_cast<size_t>(n) : 0;
}
