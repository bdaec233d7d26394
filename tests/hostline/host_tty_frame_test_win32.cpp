// Every frame the line control register can ask for, as the DCB the
// Windows device is given: no pseudo-terminal under Wine shows parity or
// stop bits, so they are read here.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>

#include "hostline/host_tty_frame_win32.h"

namespace {

struct WordLength {
    uint8_t bits;
    BYTE size;
    BYTE two_stop_bits; // what a second stop bit is at this length
};
// With 5-bit words the UART's second stop bit is half a bit long.
constexpr WordLength WORD_LENGTHS[] = {
    {0x00, 5, ONE5STOPBITS},
    {0x01, 6, TWOSTOPBITS},
    {0x02, 7, TWOSTOPBITS},
    {0x03, 8, TWOSTOPBITS},
};

struct Parity {
    const char* name;
    uint8_t bits;
    BYTE parity;
};
// Bit 3 enables parity, bit 4 makes it even, bit 5 sticks it: to 1 (mark)
// with bit 4 clear, to 0 (space) with bit 4 set.
constexpr Parity PARITIES[] = {
    {"none", 0x00, NOPARITY},
    {"none, even and stick bits without enable", 0x30, NOPARITY},
    {"odd", 0x08, ODDPARITY},
    {"even", 0x18, EVENPARITY},
    {"mark", 0x28, MARKPARITY},
    {"space", 0x38, SPACEPARITY},
};

// A DCB as a device might hold it before: every field set to something
// the frame must replace or keep.
DCB device_dcb()
{
    DCB dcb;
    std::memset(&dcb, 0x5a, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = 19200;
    return dcb;
}

// The DCB's bytes but the three frame fields.
bool same_but_frame(DCB a, DCB b)
{
    a.ByteSize = b.ByteSize;
    a.StopBits = b.StopBits;
    a.Parity = b.Parity;
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(HostCommFrame, EveryFrame)
{
    for (const WordLength& length : WORD_LENGTHS)
        for (bool two_stop : {false, true})
            for (const Parity& parity : PARITIES) {
                uint8_t line_control = length.bits | (two_stop ? 0x04 : 0x00) | parity.bits;
                SCOPED_TRACE(testing::Message() << "line control 0x" << std::hex << int(line_control) << " (parity "
                                                << parity.name << ")");
                const DCB before = device_dcb();
                DCB dcb = before;
                host_comm_frame_dcb(line_control, &dcb);
                EXPECT_EQ(dcb.ByteSize, length.size);
                EXPECT_EQ(dcb.StopBits, two_stop ? length.two_stop_bits : ONESTOPBIT);
                EXPECT_EQ(dcb.Parity, parity.parity);
                EXPECT_TRUE(same_but_frame(dcb, before)) << "a field outside the frame changed";
            }
}

TEST(HostCommFrame, BreakAndDivisorLatchBitsChangeNothing)
{
    for (int frame = 0; frame < 0x40; ++frame) {
        DCB plain = device_dcb();
        host_comm_frame_dcb(static_cast<uint8_t>(frame), &plain);
        for (int extra : {0x40, 0x80, 0xc0}) {
            SCOPED_TRACE(testing::Message() << "line control 0x" << std::hex << (frame | extra));
            DCB dcb = device_dcb();
            host_comm_frame_dcb(static_cast<uint8_t>(frame | extra), &dcb);
            EXPECT_EQ(std::memcmp(&dcb, &plain, sizeof dcb), 0);
        }
    }
}

// From a device that had flow control, parity checking and replacement
// characters on: all of them off, DTR and RTS raised, speed and frame kept.
TEST(HostCommFrame, RawLineFromADeviceWithEverythingOn)
{
    DCB dcb = device_dcb();
    dcb.ByteSize = 7;
    dcb.Parity = EVENPARITY;
    dcb.StopBits = TWOSTOPBITS;
    dcb.fBinary = FALSE;
    dcb.fParity = TRUE;
    dcb.fOutxCtsFlow = TRUE;
    dcb.fOutxDsrFlow = TRUE;
    dcb.fDtrControl = DTR_CONTROL_HANDSHAKE;
    dcb.fDsrSensitivity = TRUE;
    dcb.fOutX = TRUE;
    dcb.fInX = TRUE;
    dcb.fErrorChar = TRUE;
    dcb.fNull = TRUE;
    dcb.fRtsControl = RTS_CONTROL_HANDSHAKE;
    dcb.fAbortOnError = TRUE;
    host_comm_raw_dcb(&dcb);
    EXPECT_TRUE(dcb.fBinary);
    EXPECT_FALSE(dcb.fParity);
    EXPECT_FALSE(dcb.fOutxCtsFlow);
    EXPECT_FALSE(dcb.fOutxDsrFlow);
    EXPECT_EQ(dcb.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
    EXPECT_FALSE(dcb.fDsrSensitivity);
    EXPECT_FALSE(dcb.fOutX);
    EXPECT_FALSE(dcb.fInX);
    EXPECT_FALSE(dcb.fErrorChar);
    EXPECT_FALSE(dcb.fNull);
    EXPECT_EQ(dcb.fRtsControl, static_cast<DWORD>(RTS_CONTROL_ENABLE));
    EXPECT_FALSE(dcb.fAbortOnError);
    EXPECT_EQ(dcb.BaudRate, 19200u);
    EXPECT_EQ(dcb.ByteSize, 7);
    EXPECT_EQ(dcb.Parity, EVENPARITY);
    EXPECT_EQ(dcb.StopBits, TWOSTOPBITS);
}

} // namespace
