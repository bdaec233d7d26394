// The version of the project: the loader's banner shows it, q7sim and
// dumputil-ports print it for --version, and the installed package carries
// it (the build reads it from here).
#pragma once

inline constexpr char DUMPUTIL_VERSION[] = "0.61";
