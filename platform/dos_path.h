// DOS file names over the host's file system.
#pragma once
#include <cstddef>

// The longest name any host opens, with the extension the program may
// append: Windows' long paths hold 32 767 characters. A longer name is the
// name of no file; POSIX hosts stop at PATH_MAX already.
constexpr size_t DOS_NAME_LONGEST = 32767 + 4;

// The name as the user typed it, before the program upper-cased it and
// perhaps added an extension; nullptr: none. Kept as a pointer: the text
// must stay until the file is opened.
void dos_path_typed_name(const char* typed);

// The host path that a DOS name stands for: '\' becomes '/', and each path
// component is found in its directory as, in this order: the component as
// typed (where only letter case sets it apart from the name), the name
// itself, or the one entry that matches it regardless of ASCII letter case.
// Where several entries match and neither of the first two exists, the
// name is refused with one line on standard error naming them. The result
// lives in a static buffer until the next call; nullptr when the name is
// longer than the host opens or a component has no single match. On
// Windows the file system applies its own case rules: the name stays as it
// is, with '/' as '\'.
const char* dos_path_resolve(const char* name);
// Why the last dos_path_resolve gave nullptr, in the host's words ("No such
// file or directory"); nullptr when it said so itself (several matches).
const char* dos_path_failure();
// The same, printing nothing: for a look ahead of the file's opening.
const char* dos_path_resolve_quietly(const char* name);

// Whether typed, an argument that begins with '/' as a switch does, is a
// host path to a file rather than a switch. On POSIX hosts, where every
// absolute path begins with '/', it is one when it holds a second '/' and
// name (typed as normalised: upper-cased, perhaps with ".BIN") resolves as
// above to a regular file; nothing is printed meanwhile. Never on Windows,
// where an argument that begins with '/' is always a switch.
bool dos_path_is_host_file(const char* name, const char* typed);
