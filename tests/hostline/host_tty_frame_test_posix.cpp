// Every frame the line control register can ask for, as the cflag the host
// device is given: no pseudo-terminal shows parity, so it is read here.
#include <gtest/gtest.h>
#include <termios.h>

#include "hostline/host_tty_frame_posix.h"
#include "hostline/host_tty_os_posix.h"

namespace {

// Bits outside the frame that a device's cflag carries and must keep.
constexpr tcflag_t OTHER_BITS = CREAD | CLOCAL | HUPCL;

struct WordLength {
    uint8_t bits;
    tcflag_t size;
};
constexpr WordLength WORD_LENGTHS[] = {{0x00, CS5}, {0x01, CS6}, {0x02, CS7}, {0x03, CS8}};

struct Parity {
    const char* name;
    uint8_t bits;
    bool odd;
    bool mark_space;
};
// Bit 3 enables parity, bit 4 makes it even, bit 5 sticks it: to 1 (mark)
// with bit 4 clear, to 0 (space) with bit 4 set.
constexpr Parity PARITIES[] = {
    {"none", 0x00, false, false},
    {"none, even and stick bits without enable", 0x30, false, false},
    {"odd", 0x08, true, false},
    {"even", 0x18, false, false},
    {"mark", 0x28, true, true},
    {"space", 0x38, false, true},
};

void check_every_frame(tcflag_t mark_space)
{
    // A cflag in with no frame bits and one with all of them: what the
    // register does not ask for is cleared either way.
    const tcflag_t cflags_in[] = {OTHER_BITS, OTHER_BITS | CSIZE | CSTOPB | PARENB | PARODD | mark_space};
    for (const WordLength& length : WORD_LENGTHS)
        for (bool two_stop : {false, true})
            for (const Parity& parity : PARITIES)
                for (tcflag_t cflag_in : cflags_in) {
                    uint8_t line_control = length.bits | (two_stop ? 0x04 : 0x00) | parity.bits;
                    SCOPED_TRACE(testing::Message() << "line control 0x" << std::hex << int(line_control)
                                                    << " (parity " << parity.name << "), cflag in 0x" << cflag_in);
                    const tcflag_t untouched = 0x5a5a5a5a;
                    tcflag_t framed = untouched;
                    bool set = host_tty_frame_cflag(line_control, cflag_in, mark_space, &framed);
                    if (parity.mark_space && mark_space == 0) {
                        EXPECT_FALSE(set);
                        EXPECT_EQ(framed, untouched);
                        continue;
                    }
                    tcflag_t expected = OTHER_BITS | length.size | (two_stop ? CSTOPB : 0);
                    if (parity.bits & 0x08)
                        expected |= PARENB | (parity.odd ? PARODD : 0) | (parity.mark_space ? mark_space : 0);
                    ASSERT_TRUE(set);
                    EXPECT_EQ(framed, expected);
                }
}

TEST(HostTtyFrame, EveryFrameWithThisHostsMarkSpaceFlag)
{
    check_every_frame(host_tty_mark_space_parity_flag());
}

TEST(HostTtyFrame, MarkAndSpaceRefusedWhereTheHostHasNoFlag)
{
    check_every_frame(0);
}

TEST(HostTtyFrame, BreakAndDivisorLatchBitsChangeNothing)
{
    for (tcflag_t mark_space : {host_tty_mark_space_parity_flag(), tcflag_t{0}})
        for (int frame = 0; frame < 0x40; ++frame) {
            tcflag_t plain = 0;
            bool plain_set = host_tty_frame_cflag(frame, OTHER_BITS, mark_space, &plain);
            for (int extra : {0x40, 0x80, 0xc0}) {
                SCOPED_TRACE(testing::Message() << "line control 0x" << std::hex << (frame | extra)
                                                << ", mark/space flag 0x" << mark_space);
                tcflag_t framed = 0;
                EXPECT_EQ(host_tty_frame_cflag(frame | extra, OTHER_BITS, mark_space, &framed), plain_set);
                EXPECT_EQ(framed, plain);
            }
        }
}

} // namespace
