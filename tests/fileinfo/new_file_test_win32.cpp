// --make's OUT where Windows has a device or a folder: nothing is opened
// or written, and the message says what stands there.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "tests/fileinfo/image_command.h"

namespace {

const char DEVICE_NAME[] = ": is a device on Windows, not a file (CON, PRN, AUX, NUL, COM1 to COM9 and LPT1 to LPT9 "
                           "are devices in every folder, with any extension): name a new file for the image\n";

TEST(MakeImageOut, DevicesAndFoldersAreNamed)
{
    std::string folder = image_dir() + "\\made-here";
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), nullptr));
    const struct {
        std::string out;
        std::string err;
    } rows[] = {
        {"NUL", DEVICE_NAME},
        {"nul", DEVICE_NAME},
        {"CON", DEVICE_NAME},
        {image_dir() + "\\nul.bin", DEVICE_NAME},
        {image_dir() + "\\Con.txt", DEVICE_NAME},
        {image_dir() + "\\com1.BIN", DEVICE_NAME},
        {"\\\\.\\COM1", DEVICE_NAME},
        {folder, ": is a folder, not a file: name a new file for the image\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.out);
        Made made = make_image({"PRESET", "1.05", "100", row.out});
        EXPECT_EQ(made.status, 1);
        EXPECT_EQ(made.out, "");
        EXPECT_EQ(made.err, "dumputil-file: " + row.out + row.err);
    }
    EXPECT_TRUE(RemoveDirectoryA(folder.c_str())) << "the folder is no longer empty";
}

// COM0 and COM10 are no device names: plain files.
TEST(MakeImageOut, NamesNextToTheDevicesAreFiles)
{
    for (const char* name : {"COM0.BIN", "COM10", "NULL.BIN", "PRESET.CON"}) {
        SCOPED_TRACE(name);
        std::string path = image_dir() + "\\" + name;
        Made made = make_image({"PRESET", "1.05", "100", path});
        EXPECT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(file_bytes(path).size(), 100u);
    }
}

} // namespace
