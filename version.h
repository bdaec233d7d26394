// The version of the project: the one that q7sim and dumputil-ports print
// for --version and that the installed package carries (the build reads it
// from here). The loader's own banner keeps its text.
#pragma once

inline constexpr char DUMPUTIL_VERSION[] = "0.61";
