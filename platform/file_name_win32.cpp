#include "platform/file_name_win32.h"

#include <cwchar>
#include <windows.h>

#include "platform/dos_path.h"
#include "platform/wide_text_win32.h"

namespace {

// The longest path Windows opens, with room for the \\?\UNC\ that the
// long-path form puts before it.
constexpr size_t WIDE_LONGEST = DOS_NAME_LONGEST + 8;

wchar_t wide_name[WIDE_LONGEST + 1];
wchar_t full_path[WIDE_LONGEST + 1];
wchar_t long_name[WIDE_LONGEST + 1];

const char TOO_LONG[] = "the name is too long (Windows opens paths of up to 32 767 characters)";

bool starts_with(const wchar_t* text, const wchar_t* start)
{
    return std::wcsncmp(text, start, std::wcslen(start)) == 0;
}

} // namespace

bool long_path_form(const wchar_t* full, wchar_t* out, size_t capacity)
{
    const wchar_t* prefix = L"";
    const wchar_t* rest = full;
    if (starts_with(full, L"\\\\?\\") || starts_with(full, L"\\\\.\\"))
        prefix = L"";
    else if (starts_with(full, L"\\\\")) {
        prefix = L"\\\\?\\UNC\\";
        rest = full + 2;
    } else
        prefix = L"\\\\?\\";
    size_t length = std::wcslen(prefix) + std::wcslen(rest);
    if (length + 1 > capacity)
        return false;
    std::wcscpy(out, prefix);
    std::wcscat(out, rest);
    return true;
}

namespace {

bool names_absolute_path(const wchar_t* name)
{
    bool drive = ((name[0] >= L'A' && name[0] <= L'Z') || (name[0] >= L'a' && name[0] <= L'z')) && name[1] == L':' &&
                 (name[2] == L'\\' || name[2] == L'/');
    return drive || name[0] == L'\\' || name[0] == L'/';
}

} // namespace

// A name of fewer than MAX_PATH characters is opened as it is, as every
// Windows program opens it. A longer absolute one (C:\..., \\server\...,
// \dir\... on this drive) is given in the long-path form, which every
// Windows takes; Windows makes its full path as it would itself ('/' as
// '\', no trailing dots and blanks). A longer relative name is opened as
// typed: Windows 10 and later take it where LongPathsEnabled is on, for
// the program says in its manifest that it takes long paths.
bool windows_file_name(const char* name, WindowsFileName* out, const char** failure)
{
    *out = WindowsFileName{wide_name, false, false, false};
    if (!wide_from_utf8(name, wide_name, DOS_NAME_LONGEST + 1)) {
        *failure = TOO_LONG;
        return false;
    }
    DWORD length = GetFullPathNameW(wide_name, WIDE_LONGEST + 1, full_path, nullptr);
    if (length == 0 || length > WIDE_LONGEST) {
        *failure = length == 0 ? "No such file or directory" : TOO_LONG;
        return false;
    }
    out->device = starts_with(full_path, L"\\\\.\\");
    if (out->device || length < MAX_PATH)
        return true;
    out->long_path = true;
    if (!long_path_form(full_path, long_name, WIDE_LONGEST + 1) || std::wcslen(long_name) > 32767) {
        *failure = TOO_LONG;
        return false;
    }
    if (names_absolute_path(wide_name))
        out->open = long_name;
    else
        out->relative = true;
    return true;
}

const char* windows_open_failure(unsigned long error, const WindowsFileName& name)
{
    // A long relative name that this Windows did not take, though the file
    // is there.
    if (name.long_path && name.relative && error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION &&
        GetFileAttributesW(long_name) != INVALID_FILE_ATTRIBUTES)
        return "the name is too long for this Windows: a relative name of 260 characters or more opens where the "
               "LongPathsEnabled setting is on (Windows 10 and later); or give the file's whole path, C:\\...";
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return "No such file or directory";
    case ERROR_ACCESS_DENIED:
        return "Permission denied";
    case ERROR_SHARING_VIOLATION:
        return "in use by another program";
    case ERROR_FILENAME_EXCED_RANGE:
        return "the name is too long (each folder's name and the file's own hold at most 255 characters)";
    case ERROR_INVALID_NAME:
        return "not a valid file name";
    default:
        return "cannot be opened";
    }
}
