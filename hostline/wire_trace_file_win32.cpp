// The wire trace's file on Windows.
#include "hostline/wire_trace_file.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <windows.h>

#include "ports/system_message_win32.h"

namespace {

// The longest path Windows opens, and its UTF-8 (at most three bytes a
// UTF-16 character).
constexpr int WIDE_PATH_LONGEST = 32767 + 1;
char trace_path[WIDE_PATH_LONGEST * 3];

const char* last_error_text()
{
    static char text[512];
    const char* message = system_message(GetLastError(), text, sizeof text);
    return message != nullptr ? message : "cannot be written";
}

// The program's UTF-8 name as Windows' calls take it; false when it does
// not fit.
bool wide_of(const char* path, wchar_t* out, int capacity)
{
    return MultiByteToWideChar(CP_UTF8, 0, path, -1, out, capacity) > 0;
}

// The name in the device namespace (COM1 for \\.\COM1, and for COM1 or
// COM1:, which Windows takes for the device in any folder), or nullptr
// for a path to a file.
const char* device_name(const char* path, char* full, DWORD size)
{
    static wchar_t wide[WIDE_PATH_LONGEST];
    static wchar_t wide_full[WIDE_PATH_LONGEST];
    if (!wide_of(path, wide, WIDE_PATH_LONGEST))
        return nullptr;
    DWORD length = GetFullPathNameW(wide, WIDE_PATH_LONGEST, wide_full, nullptr);
    if (length == 0 || length >= WIDE_PATH_LONGEST || std::wcsncmp(wide_full, L"\\\\.\\", 4) != 0)
        return nullptr;
    if (WideCharToMultiByte(CP_UTF8, 0, wide_full, -1, full, static_cast<int>(size), nullptr, nullptr) <= 0)
        return nullptr;
    return full + 4;
}

bool identity_of(const char* path, BY_HANDLE_FILE_INFORMATION* information)
{
    static wchar_t wide[WIDE_PATH_LONGEST];
    char full[MAX_PATH];
    if (!wide_of(path, wide, WIDE_PATH_LONGEST))
        return false;
    DWORD attributes = GetFileAttributesW(wide);
    // A device is not opened, not even to be asked.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        device_name(path, full, sizeof full) != nullptr)
        return false;
    HANDLE file = CreateFileW(wide, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    bool known = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, information);
    CloseHandle(file);
    return known;
}

} // namespace

// Read in UTF-16, as Windows keeps it: the ANSI form of a name outside
// the code page is "?".
const char* wire_trace_file_path()
{
    const wchar_t* path = _wgetenv(L"DUMPUTIL_TRACE");
    if (path == nullptr || *path == L'\0' ||
        WideCharToMultiByte(CP_UTF8, 0, path, -1, trace_path, sizeof trace_path, nullptr, nullptr) <= 0)
        return nullptr;
    return trace_path;
}

bool wire_trace_file_same_file(const char* path, const char* other)
{
    BY_HANDLE_FILE_INFORMATION a, b;
    return identity_of(path, &a) && identity_of(other, &b) && a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
           a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

// A port has one name here, in the device namespace; what it stands for
// (\Device\Serial0) tells two spellings of one port apart from two ports.
bool wire_trace_file_is_device(const char* path, const char* device)
{
    char full_path[MAX_PATH], full_device[MAX_PATH];
    const char* path_name = device_name(path, full_path, sizeof full_path);
    const char* port_name = device_name(device, full_device, sizeof full_device);
    if (path_name == nullptr || port_name == nullptr)
        return false;
    if (lstrcmpiA(path_name, port_name) == 0)
        return true;
    char path_target[MAX_PATH], port_target[MAX_PATH];
    return QueryDosDeviceA(path_name, path_target, sizeof path_target) != 0 &&
           QueryDosDeviceA(port_name, port_target, sizeof port_target) != 0 &&
           lstrcmpiA(path_target, port_target) == 0;
}

// OPEN_ALWAYS, not CREATE_ALWAYS: the file may be the one the program
// loads, which is known for certain only later. A pipe with no free
// instance refuses at once, so the open does not wait for a reader; a pipe
// is then put in its no-wait mode, where a write takes what fits.
intptr_t wire_trace_file_open(const char* path, const char** reason)
{
    static wchar_t wide[WIDE_PATH_LONGEST];
    if (!wide_of(path, wide, WIDE_PATH_LONGEST)) {
        *reason = "the name is too long";
        return -1;
    }
    HANDLE file = CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *reason = last_error_text();
        return -1;
    }
    if (GetFileType(file) == FILE_TYPE_PIPE) {
        DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
        SetNamedPipeHandleState(file, &mode, nullptr, nullptr);
    }
    return reinterpret_cast<intptr_t>(file);
}

bool wire_trace_file_identity(intptr_t file, uint64_t* volume, uint64_t* index)
{
    HANDLE handle = reinterpret_cast<HANDLE>(file);
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information))
        return false;
    *volume = information.dwVolumeSerialNumber;
    *index = static_cast<uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
    return true;
}

// A pipe in no-wait mode takes what fits of any write: no size goes whole.
size_t wire_trace_file_whole_write_max(intptr_t)
{
    return 0;
}

// The console's text and the trace share no pipe that the trace could
// measure here.
size_t wire_trace_file_room(intptr_t)
{
    return SIZE_MAX;
}

bool wire_trace_file_empty(intptr_t file, const char** reason)
{
    HANDLE handle = reinterpret_cast<HANDLE>(file);
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
        *reason = last_error_text();
        return false;
    }
    return true;
}

bool wire_trace_file_write(intptr_t file, const char* data, size_t size, size_t* written, const char** reason)
{
    HANDLE handle = reinterpret_cast<HANDLE>(file);
    *written = 0;
    while (*written < size) {
        DWORD taken = 0;
        size_t left = size - *written;
        DWORD chunk = left > 0x40000000u ? 0x40000000u : static_cast<DWORD>(left);
        if (!WriteFile(handle, data + *written, chunk, &taken, nullptr)) {
            *reason = last_error_text();
            return false;
        }
        if (taken == 0) {
            // A pipe in no-wait mode whose reader is behind: no room now.
            if (GetFileType(handle) == FILE_TYPE_PIPE)
                return true;
            *reason = "the file took no more bytes";
            return false;
        }
        *written += taken;
    }
    return true;
}

void wire_trace_file_close(intptr_t file)
{
    CloseHandle(reinterpret_cast<HANDLE>(file));
}
