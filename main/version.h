// The loader's version, as its banner prints it; its companion programs
// report the same.
#pragma once

constexpr char DUMPUTIL_VERSION[] = "0.61";
