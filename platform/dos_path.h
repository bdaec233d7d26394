// DOS file names over the host's file system.
#pragma once

// The host path that a DOS name stands for: '\' becomes '/', and where a
// path component does not exist under its exact name, the directory's entry
// that matches it regardless of ASCII letter case is taken (the first in
// byte order). The result lives in a static buffer until the next call;
// nullptr when the name is too long or a component has no match. On
// Windows the file system applies its own case rules: the name stays as it
// is, with '/' as '\'.
const char* dos_path_resolve(const char* name);
