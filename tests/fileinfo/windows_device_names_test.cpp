// The names that Windows opens as devices in every folder, as --make's
// output refuses them before any open.
#include <gtest/gtest.h>

#include "fileinfo/new_file.h"

namespace {

TEST(WindowsDeviceName, TheReservedNamesInAnyCaseWithAnyExtension)
{
    for (const char* path : {"NUL", "nul", "Nul.txt", "NUL.tar.gz", "NUL ", "NUL .bin", "nul...", "con", "CON:",
                             "C:NUL", "dir\\aux.c", "dir/prn", "C:\\Users\\me\\Desktop\\CON.BIN", "COM1", "com9.bin",
                             "LPT1", "lpt9.x", "COM\xB9", "com\xB2.bin", "LPT\xC2\xB3", "\\\\.\\COM1",
                             "//./PhysicalDrive0"}) {
        EXPECT_TRUE(is_windows_device_name(path)) << path;
    }
}

TEST(WindowsDeviceName, NamesNextToThemAreFiles)
{
    for (const char* path : {"NULL", "NU", "COM0", "LPT0", "COM10", "COM", "xNUL", " NUL", "NUL1", "CONSOLE.txt",
                             "PRESET.BIN", "nul_x", "dir.NUL", "PRESET.CON", "NUL\\PRESET.BIN", "COM\xB4",
                             "\\\\?\\C:\\dir\\NUL", ""}) {
        EXPECT_FALSE(is_windows_device_name(path)) << path;
    }
}

} // namespace
