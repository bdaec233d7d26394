// A file's name as Windows' own calls take it: UTF-16, and in the long-path
// form where the whole path has MAX_PATH characters or more.
#pragma once
#include <cstddef>

// The name that the file calls (CreateFileW, GetFileAttributesW) are given.
struct WindowsFileName {
    const wchar_t* open; // valid until the next windows_file_name
    bool device;         // a device (COM1, NUL, \\.\...), never to be opened
    bool long_path;      // MAX_PATH characters or more
    bool relative;       // a long one, relative: opened as typed
};

// name, UTF-8 as the program holds it, for Windows; false when it cannot be
// one (longer than Windows opens), with *failure saying why. A long
// absolute name is given in the long-path form; a long relative one as
// typed, which Windows 10 and later take where LongPathsEnabled is on.
bool windows_file_name(const char* name, WindowsFileName* out, const char** failure);

// Why a file of this name did not open, for Windows' error code.
const char* windows_open_failure(unsigned long error, const WindowsFileName& name);

// The long-path form of full, a full path as GetFullPathNameW gives it:
// C:\dir -> \\?\C:\dir, \\server\share -> \\?\UNC\server\share; a path in
// the \\?\ or \\.\ namespace stays as it is. false when it does not fit
// capacity characters with the terminating one.
bool long_path_form(const wchar_t* full, wchar_t* out, size_t capacity);
