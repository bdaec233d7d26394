// Every frame the line control register can ask for, as a browser's serial
// port is opened with it, or why it cannot be.
#include <gtest/gtest.h>

#include "hostline/serial_options.h"

namespace {

struct Case {
    uint8_t line_control;
    bool carried;
    int data_bits;
    int stop_bits;
    SerialParity parity;
};
// Bits 0-1 the word length less 5, bit 2 the second stop bit, bit 3 parity
// on, bit 4 even, bit 5 stuck (mark with bit 4 clear, space with it set).
constexpr Case CASES[] = {
    {0x03, true, 8, 1, SerialParity::none},  // 8N1, the instrument's frame
    {0x07, true, 8, 2, SerialParity::none},  // 8N2
    {0x02, true, 7, 1, SerialParity::none},  // 7N1
    {0x0B, true, 8, 1, SerialParity::odd},   // 8O1
    {0x1A, true, 7, 1, SerialParity::even},  // 7E1
    {0x1F, true, 8, 2, SerialParity::even},  // 8E2
    {0x33, true, 8, 1, SerialParity::none},  // even and stick bits without parity on
    {0x00, false, 0, 0, SerialParity::none}, // 5 data bits
    {0x01, false, 0, 0, SerialParity::none}, // 6 data bits
    {0x2B, false, 0, 0, SerialParity::none}, // mark parity
    {0x3B, false, 0, 0, SerialParity::none}, // space parity
};

TEST(SerialOptions, EveryFrameAsTheBrowsersPortTakesIt)
{
    for (const Case& c : CASES) {
        SCOPED_TRACE(testing::Message() << "line control 0x" << std::hex << int(c.line_control));
        SerialOptions options{-1, -1, SerialParity::none};
        const char* why = nullptr;
        ASSERT_EQ(serial_options_of(c.line_control, &options, &why), c.carried);
        if (!c.carried) {
            ASSERT_NE(why, nullptr);
            EXPECT_NE(why[0], '\0');
            EXPECT_EQ(options.data_bits, -1) << "a frame refused leaves the options untouched";
            continue;
        }
        EXPECT_EQ(options.data_bits, c.data_bits);
        EXPECT_EQ(options.stop_bits, c.stop_bits);
        EXPECT_EQ(options.parity, c.parity);
    }
}

} // namespace
