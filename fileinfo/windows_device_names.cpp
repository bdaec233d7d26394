// The names that Windows takes for its devices in every folder. Plain text
// work with no host call, so that the Linux tests hold the table too.
#include "fileinfo/new_file.h"

#include <cstring>

namespace {

const char* const PLAIN_DEVICES[] = {"CON", "PRN", "AUX", "NUL"};

char upper(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_separator(char c)
{
    return c == '\\' || c == '/';
}

// A port's or a printer's number: 1 to 9, or a superscript ¹ ² ³ in the
// ANSI code page (one byte) or in UTF-8 (two).
bool is_device_number(const char* digit, size_t length)
{
    if (length == 1)
        return (digit[0] >= '1' && digit[0] <= '9') || digit[0] == '\xB9' || digit[0] == '\xB2' ||
               digit[0] == '\xB3';
    return length == 2 && digit[0] == '\xC2' && (digit[1] == '\xB9' || digit[1] == '\xB2' || digit[1] == '\xB3');
}

bool starts_with_upper(const char* name, const char* word)
{
    for (; *word; ++name, ++word)
        if (upper(*name) != *word)
            return false;
    return true;
}

} // namespace

bool is_windows_device_name(const char* path)
{
    // \\.\ opens a device by its own name (\\.\COM1, \\.\PhysicalDrive0);
    // behind \\?\ Windows takes the name as written, a file called NUL too.
    if (is_separator(path[0]) && is_separator(path[1]) && path[2] != '\0' && is_separator(path[3])) {
        if (path[2] == '.')
            return true;
        if (path[2] == '?')
            return false;
    }
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (is_separator(*p))
            name = p + 1;
    // A drive without a folder: C:NUL.
    if (name == path && name[0] != '\0' && name[1] == ':')
        name += 2;
    // The extension, a stream or a colon after the name, and blanks before
    // them count for nothing: "nul.txt", "NUL .bin", "con:", "Com1 ".
    size_t length = std::strcspn(name, ".:");
    while (length > 0 && name[length - 1] == ' ')
        --length;
    if (length == 3)
        for (const char* device : PLAIN_DEVICES)
            if (starts_with_upper(name, device))
                return true;
    if (length == 4 || length == 5)
        return (starts_with_upper(name, "COM") || starts_with_upper(name, "LPT")) &&
               is_device_number(name + 3, length - 3);
    return false;
}
