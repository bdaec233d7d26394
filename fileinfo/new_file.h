// A new file for writing, made only where no file stands: never over an
// existing one, nor through a link to one, nor into a device.
#pragma once
#include <cstdio>

// What stands where the new file was to go, when it could not be made.
enum NewFileRefusal {
    NEW_FILE_FAILED,       // the host refused: errno says why
    NEW_FILE_EXISTS,       // a file, or a link (dangling or not)
    NEW_FILE_DIRECTORY,    // a directory (a folder on Windows)
    NEW_FILE_DEVICE,       // a device: /dev/null, or what NUL or CON open on Windows
    NEW_FILE_DEVICE_NAME,  // a name that Windows reserves for a device in every folder
    NEW_FILE_SPECIAL,      // a pipe or a socket
};

// nullptr with *refusal set (and errno, for NEW_FILE_FAILED).
std::FILE* create_new_file(const char* path, NewFileRefusal* refusal);

// Whether Windows takes path for one of its devices whatever folder it
// names: CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 (also with the
// superscript digits ¹ ² ³), in any case, with or without an extension or
// trailing blanks and dots, as the path's last part; CONIN$ and CONOUT$;
// and any path into the device namespace, \\.\ or \\?\.
bool is_windows_device_name(const char* path);

// What the host calls a directory: "directory", or "folder" on Windows.
extern const char NEW_FILE_DIRECTORY_WORD[];
