// dumputil-file --make: each word's spellings, the image it writes, and a
// file that stands where the image would go.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "datafile/sample_image.h"
#include "fileinfo/file_report.h"
#include "fileinfo/image_making.h"
#include "tests/support/transfer_support.h"

namespace {

const std::string& temp_dir()
{
    static const std::string dir = fixture_dir();
    return dir;
}

std::string read_file(const std::string& path)
{
    std::string text;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return "(none)";
    int c;
    while ((c = std::fgetc(file)) != EOF)
        text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

struct Made {
    int status;
    std::string out;
    std::string err;
};

Made make(std::vector<std::string> words)
{
    std::vector<char*> args;
    for (std::string& word : words)
        args.push_back(word.data());
    std::string out_path = temp_dir() + "/out.txt";
    std::string err_path = temp_dir() + "/err.txt";
    std::FILE* out = std::fopen(out_path.c_str(), "wb");
    std::FILE* err = std::fopen(err_path.c_str(), "wb");
    Made made{make_image_command(static_cast<int>(args.size()), args.data(), out, err), "", ""};
    std::fclose(out);
    std::fclose(err);
    made.out = read_file(out_path);
    made.err = read_file(err_path);
    return made;
}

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
    std::string path = temp_dir() + "/PRESET.BIN";
    Made made = make({"preset", "1.05", "40000", path, "--seed", "7"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.out, path + ": PRESET image, version 01.05, 40000 bytes (declared size 40001)\n");
    EXPECT_EQ(made.err, "");
    std::string sample = temp_dir() + "/sample.bin";
    ASSERT_EQ(write_sample_image(sample.c_str(), 2, 0x0105, 40000, 7), 0);
    EXPECT_TRUE(read_file(path) == read_file(sample));
    std::FILE* report = std::fopen((temp_dir() + "/report.txt").c_str(), "wb");
    EXPECT_EQ(report_file(report, path.c_str(), false), 0);
    std::fclose(report);
}

TEST(MakeImage, WritesOverNoFile)
{
    std::string path = write_fixture(temp_dir(), "KEEP.BIN", {'k', 'e', 'e', 'p'});
    Made made = make({"PCM", "1.00", "100", path});
    EXPECT_EQ(made.status, 1);
    EXPECT_EQ(made.out, "");
    EXPECT_EQ(made.err,
              "dumputil-file: " + path + ": the file exists; --make writes over no file, remove it or name another\n");
    EXPECT_EQ(read_file(path), "keep");
}

TEST(MakeImage, EachWrongWordIsNamed)
{
    std::string path = temp_dir() + "/NEVER.BIN";
    const struct {
        std::vector<std::string> words;
        const char* err;
    } rows[] = {
        {{"PRESETS", "1.05", "100", path},
         "dumputil-file: KIND must be SYSTEM, PCM, PRESET, DEMO or IPL (in any case), or 0 to 4: PRESETS\n"},
        {{"PRESET", "1.256", "100", path},
         "dumputil-file: VERSION must be MAJOR.MINOR, each 0 to 255 (1.05 is 01.05): 1.256\n"},
        {{"PRESET", "1", "100", path}, "dumputil-file: VERSION must be MAJOR.MINOR, each 0 to 255 (1.05 is 01.05): 1\n"},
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
        Made made = make(row.words);
        EXPECT_EQ(made.status, 2);
        EXPECT_EQ(made.out, "");
        EXPECT_EQ(made.err, row.err);
        EXPECT_EQ(read_file(path), "(none)");
    }
}

} // namespace
