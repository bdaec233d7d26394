// --make's OUT where something that is no file stands on a POSIX host: a
// directory, a device, a pipe, a link. Nothing is opened or written, and
// the message says what stands there.
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/fileinfo/image_command.h"

namespace {

TEST(MakeImageOut, WhatStandsThereIsNamed)
{
    std::string dir = image_dir() + "/made-here";
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    std::string fifo = image_dir() + "/fifo";
    // Opened for writing, a pipe without a reader would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string dangling = image_dir() + "/dangling";
    ASSERT_EQ(symlink((image_dir() + "/nowhere").c_str(), dangling.c_str()), 0);
    const struct {
        std::string out;
        std::string err;
    } rows[] = {
        {dir, ": is a directory, not a file: name a new file for the image\n"},
        {dir + "/", ": is a directory, not a file: name a new file for the image\n"},
        {"/dev/null", ": is a device, not a file: name a new file for the image\n"},
        {fifo, ": is a pipe or a socket, not a file: name a new file for the image\n"},
        {dangling, ": the file exists; --make writes over no file, remove it or name another\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.out);
        Made made = make_image({"PRESET", "1.05", "100", row.out});
        EXPECT_EQ(made.status, 1);
        EXPECT_EQ(made.out, "");
        EXPECT_EQ(made.err, "dumputil-file: " + row.out + row.err);
    }
    EXPECT_EQ(file_bytes(image_dir() + "/nowhere"), "(none)");
    EXPECT_EQ(rmdir(dir.c_str()), 0) << "the directory is no longer empty";
}

// Windows' device names are plain names here.
TEST(MakeImageOut, WindowsDeviceNamesAreFilesHere)
{
    for (const char* name : {"NUL", "con", "COM1.BIN"}) {
        SCOPED_TRACE(name);
        std::string path = image_dir() + "/" + name;
        Made made = make_image({"PRESET", "1.05", "100", path});
        EXPECT_EQ(made.status, 0) << made.err;
        EXPECT_EQ(file_bytes(path).size(), 100u);
    }
}

} // namespace
