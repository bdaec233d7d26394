// dumputil-file --make: each word's spellings, the image it writes, and a
// file that stands where the image would go.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "datafile/sample_image.h"
#include "fileinfo/file_report.h"
#include "fileinfo/image_making.h"
#include "tests/fileinfo/image_command.h"
#include "tests/support/transfer_support.h"

namespace {

TEST(ReadKind, EachNameInAnyCaseAndEachNumber)
{
    const struct {
        const char* text;
        int kind;
    } good[] = {{"SYSTEM", 0}, {"system", 0}, {"0", 0}, {"Pcm", 1}, {"1", 1}, {"PRESET", 2}, {"preset", 2},
                {"PrEsEt", 2}, {"2", 2},      {"demo", 3}, {"3", 3}, {"IPL", 4},    {"ipl", 4},    {"4", 4}};
    for (const auto& row : good) {
        int kind = -1;
        EXPECT_TRUE(read_kind(row.text, &kind)) << row.text;
        EXPECT_EQ(kind, row.kind) << row.text;
    }
    for (const char* bad : {"5", "-1", "02", "PRESETS", "PRE", "", " PCM", "SYSTEM "}) {
        int kind = -1;
        EXPECT_FALSE(read_kind(bad, &kind)) << bad;
    }
}

TEST(ReadVersion, MajorDotMinorEachUpTo255)
{
    const struct {
        const char* text;
        uint16_t version;
    } good[] = {{"1.05", 0x0105}, {"1.5", 0x0105}, {"2.01", 0x0201}, {"0.0", 0x0000}, {"255.255", 0xFFFF}};
    for (const auto& row : good) {
        uint16_t version = 0;
        EXPECT_TRUE(read_version(row.text, &version)) << row.text;
        EXPECT_EQ(version, row.version) << row.text;
    }
    for (const char* bad : {"1", "1.", ".5", "256.0", "1.256", "1.2.3", "a.b", "-1.0", "1.05x", " 1.05", "0001.5", ""}) {
        uint16_t version = 0;
        EXPECT_FALSE(read_version(bad, &version)) << bad;
    }
}

TEST(ReadImageSize, EightTo524287DecimalBytes)
{
    for (const char* text : {"8", "40000", "524287"}) {
        size_t length = 0;
        EXPECT_TRUE(read_image_size(text, &length)) << text;
        EXPECT_EQ(std::to_string(length), text);
    }
    for (const char* bad : {"7", "0", "524288", "1000000", "0x100", "1e3", "", "40000 ", "-8"}) {
        size_t length = 0;
        EXPECT_FALSE(read_image_size(bad, &length)) << bad;
    }
}

TEST(ReadSeed, ThirtyTwoBitsDecimalOrHex)
{
    const struct {
        const char* text;
        uint32_t seed;
    } good[] = {{"0", 0}, {"7", 7}, {"4294967295", 0xFFFFFFFFu}, {"0x0", 0}, {"0xFFFFFFFF", 0xFFFFFFFFu}, {"0X1f", 31}};
    for (const auto& row : good) {
        uint32_t seed = 1;
        EXPECT_TRUE(read_seed(row.text, &seed)) << row.text;
        EXPECT_EQ(seed, row.seed) << row.text;
    }
    for (const char* bad : {"4294967296", "0x100000000", "-1", "0x", "abc", "", "1 "}) {
        uint32_t seed = 1;
        EXPECT_FALSE(read_seed(bad, &seed)) << bad;
    }
}

// The image is the sample writer's, byte for byte, and dumputil's check
// takes it.
TEST(MakeImage, WritesTheSampleImageThatLoads)
{
    std::string path = image_dir() + "/PRESET.BIN";
    Made made = make_image({"preset", "1.05", "40000", path, "--seed", "7"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, path + ": PRESET image, version 01.05, 40000 bytes (declared size 40001)\n");
    EXPECT_EQ(made.err, "");
    std::string sample = image_dir() + "/sample.bin";
    ASSERT_EQ(write_sample_image(sample.c_str(), 2, 0x0105, 40000, 7), 0);
    EXPECT_TRUE(file_bytes(path) == file_bytes(sample));
    std::FILE* report = std::fopen((image_dir() + "/report.txt").c_str(), "wb");
    EXPECT_EQ(report_file(report, path.c_str(), false), 0);
    std::fclose(report);
}

TEST(MakeImage, WritesOverNoFile)
{
    std::string path = write_fixture(image_dir(), "KEEP.BIN", {'k', 'e', 'e', 'p'});
    Made made = make_image({"PCM", "1.00", "100", path});
    EXPECT_EQ(made.status, 1);
    EXPECT_EQ(made.out, "");
    EXPECT_EQ(made.err,
              "dumputil-file: " + path + ": the file exists; --make writes over no file, remove it or name another\n");
    EXPECT_EQ(file_bytes(path), "keep");
}

// Equal versions do not load and an empty slot is 00.00: the image is
// made, since a load with /A takes it, with a warning that says so.
TEST(MakeImage, VersionZeroIsMadeWithAWarning)
{
    std::string path = image_dir() + "/ZERO.BIN";
    Made made = make_image({"PRESET", "0.0", "100", path});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, path + ": PRESET image, version 00.00, 100 bytes (declared size 101)\n");
    EXPECT_EQ(made.err, "dumputil-file: " + path +
                            ": warning: version 00.00 is never newer than an empty slot (00.00) or a version 00.01 to "
                            "127.255: dumputil loads it only with /A\n");
    EXPECT_EQ(file_bytes(path).size(), 100u);
    // The lowest and the highest version that can be newer: no warning.
    for (const char* version : {"0.1", "127.255"}) {
        SCOPED_TRACE(version);
        std::string newer = image_dir() + "/NEWER" + version + ".BIN";
        Made good = make_image({"PRESET", version, "100", newer});
        EXPECT_EQ(good.status, 0);
        EXPECT_EQ(good.err, "");
    }
}

TEST(MakeImage, EachWrongWordIsNamed)
{
    std::string path = image_dir() + "/NEVER.BIN";
    const struct {
        std::vector<std::string> words;
        const char* err;
    } rows[] = {
        {{"PRESETS", "1.05", "100", path},
         "dumputil-file: KIND must be SYSTEM, PCM, PRESET, DEMO or IPL (in any case), or 0 to 4: PRESETS\n"},
        {{"PRESET", "1.256", "100", path},
         "dumputil-file: VERSION must be MAJOR.MINOR, major 0 to 127 and minor 0 to 255 (1.05 is 01.05): 1.256\n"},
        {{"PRESET", "1", "100", path},
         "dumputil-file: VERSION must be MAJOR.MINOR, major 0 to 127 and minor 0 to 255 (1.05 is 01.05): 1\n"},
        // dumputil compares versions as signed numbers: such an image would
        // never be newer than what an instrument holds.
        {{"PRESET", "128.0", "100", path},
         "dumputil-file: VERSION's major must be 0 to 127 (dumputil reads a major of 128 to 255 as a negative "
         "version, and loads such an image only with /A): 128.0\n"},
        {{"SYSTEM", "255.255", "100", path},
         "dumputil-file: VERSION's major must be 0 to 127 (dumputil reads a major of 128 to 255 as a negative "
         "version, and loads such an image only with /A): 255.255\n"},
        {{"PRESET", "1.05", "7", path}, "dumputil-file: SIZE must be 8 to 524287, the image's length in bytes: 7\n"},
        {{"PRESET", "1.05", "524288", path},
         "dumputil-file: SIZE must be 8 to 524287, the image's length in bytes: 524288\n"},
        {{"PRESET", "1.05", "100", path, "--seed", "-1"},
         "dumputil-file: --seed must be 0 to 4294967295, or 0x0 to 0xFFFFFFFF: -1\n"},
        {{"PRESET", "1.05", "100", path, "--seed"}, "dumputil-file: --seed: needs a value\n"},
        {{"PRESET", "1.05", "100"},
         "dumputil-file: --make needs KIND VERSION SIZE OUT, e.g. --make PRESET 1.05 40000 PRESET.BIN\n"},
        {{"PRESET", "1.05", "100", path, "extra"},
         "dumputil-file: --make takes KIND VERSION SIZE OUT alone; one word too many: extra\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.err);
        Made made = make_image(row.words);
        EXPECT_EQ(made.status, 2);
        EXPECT_EQ(made.out, "");
        EXPECT_EQ(made.err, row.err);
        EXPECT_EQ(file_bytes(path), "(none)");
    }
}

} // namespace
