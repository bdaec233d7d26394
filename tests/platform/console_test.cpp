#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "platform/console_test.h"
#include "tests/support/transfer_support.h"

namespace {

// What the call wrote on fd, read back without any flush in between: the
// text must already be there when con_printf returns.
template <typename Print>
std::string written_to(int fd, Print print)
{
    StreamCapture capture(fd);
    print();
    return capture.text();
}

struct IntRow {
    const char* format;
    int value;
    const char* expected;
};

TEST(Console, IntegersPrintAsSixteenBitValues)
{
    const IntRow rows[] = {
        {"%02X", -1, "FFFF"},      {"%02X", 0x7, "07"},     {"%02X", 0x1FF, "1FF"},
        {"%04X", 0x1A, "001A"},    {"%04X", 0x12345, "2345"}, {"%d", 0x8000, "-32768"},
        {"%d", 70000, "4464"},     {"%d", -5, "-5"},        {"%3d", 5, "  5"},
        {"%3d", 1234, "1234"},     {"%4d", -1, "  -1"},     {"%02d", 7, "07"},
        {"%02d", 42, "42"},        {"%c", 'y', "y"},        {"[%c]", 0x141, "[A]"},
    };
    for (const IntRow& row : rows) {
        SCOPED_TRACE(row.format);
        SCOPED_TRACE(row.value);
        EXPECT_EQ(written_to(1, [&] { con_printf(row.format, row.value); }), row.expected);
    }
}

struct LongRow {
    const char* format;
    unsigned long value;
    const char* expected;
};

TEST(Console, LongConversionsTakeThirtyTwoBits)
{
    const LongRow rows[] = {
        {"%06lX", 0x2000UL, "002000"},
        {"%06lX", 0x12345678UL, "12345678"},
        {"%08lX", 0xDEADBEEFUL, "DEADBEEF"},
        // Where a long has 64 bits, only its low 32 are shown.
        {"%08lX", static_cast<unsigned long>(0x1FFFFFFFFull), "FFFFFFFF"},
        {"%08lX", 0x10UL, "00000010"},
    };
    for (const LongRow& row : rows) {
        SCOPED_TRACE(row.format);
        EXPECT_EQ(written_to(1, [&] { con_printf(row.format, row.value); }), row.expected);
    }
}

TEST(Console, TextAndStringsPrintAsGivenWithoutLineBreak)
{
    EXPECT_EQ(written_to(1, [] { con_printf("\nFILENAME: \"%s\"\n", "OS.BIN"); }), "\nFILENAME: \"OS.BIN\"\n");
    EXPECT_EQ(written_to(1, [] { con_printf("\r%4d 100%%", 12); }), "\r  12 100%");
    EXPECT_EQ(written_to(1, [] { con_printf("Are you sure? (y/n)"); }), "Are you sure? (y/n)");
    EXPECT_EQ(written_to(1, [] { con_printf("%s", ""); }), "");
}

TEST(Console, LongStringPrintsWhole)
{
    std::string name(140000, 'N');
    name += "END";
    EXPECT_EQ(written_to(1, [&] { con_printf("<%s>", name.c_str()); }), "<" + name + ">");
}

TEST(Console, ErrorTextGoesToStandardErrorOnly)
{
    std::string out;
    std::string err = written_to(2, [&] { out = written_to(1, [] { con_eprintf("Bad COM No."); }); });
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "Bad COM No.");
}

// The fuzz targets read the program's messages from this capture: it must
// see each stream's text whole and keep it off the descriptors.
TEST(Console, CaptureTakesBothStreamsAndWritesNothing)
{
    static std::string captured;
    captured.clear();
    std::string err;
    std::string out = written_to(1, [&] {
        err = written_to(2, [] {
            con_test_capture([](int fd, const char* text, size_t size) {
                captured += std::to_string(fd) + ":" + std::string(text, size) + "|";
            });
            con_printf("\nFILENAME: \"%s\"\n", "OS.BIN");
            con_eprintf("Bad SW!\n");
            con_test_capture(nullptr);
            con_printf("after");
        });
    });
    EXPECT_EQ(captured, "1:\nFILENAME: \"OS.BIN\"\n|2:Bad SW!\n|");
    EXPECT_EQ(out, "after");
    EXPECT_EQ(err, "");
}

} // namespace
