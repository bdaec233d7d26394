// The UART and 8259A register model, and the transmitter's pace, on the
// virtual machine.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "pc/io_ports.h"
#include "pc/machine.h"
#include "tests/support/line_helper.h"
#include "tests/support/scripted_peer.h"
#include "virtual/virtual_machine.h"

namespace {

TEST(Registers, PowerOnValues)
{
    vm_start();
    for (int com = 1; com <= 4; ++com) {
        SCOPED_TRACE(com);
        uint16_t base = line_base(com);
        EXPECT_EQ(port_in(base + 1), 0x00);
        EXPECT_EQ(port_in(base + 2), 0x01);
        EXPECT_EQ(port_in(base + 3), 0x00);
        EXPECT_EQ(port_in(base + 4), 0x00);
        EXPECT_EQ(port_in(base + 5), 0x60);
    }
    EXPECT_EQ(port_in(0x21), 0xB8);
}

TEST(Registers, DivisorLatchSharesOffsetsZeroAndOne)
{
    vm_start();
    port_out(0x2F8 + 1, 0x05);
    port_out(0x2F8 + 3, 0x83);
    port_out(0x2F8 + 0, 0x34);
    port_out(0x2F8 + 1, 0x12);
    EXPECT_EQ(port_in(0x2F8 + 0), 0x34);
    EXPECT_EQ(port_in(0x2F8 + 1), 0x12);
    port_out(0x2F8 + 3, 0x03);
    EXPECT_EQ(port_in(0x2F8 + 1), 0x05);
    EXPECT_EQ(port_in(0x2F8 + 3), 0x03);
    // Writing THR with the latch closed is a byte sent, not a divisor.
    port_out(0x2F8 + 0, 0x77);
    port_out(0x2F8 + 3, 0x83);
    EXPECT_EQ(port_in(0x2F8 + 0), 0x34);
}

TEST(Registers, KeepsOnlyTheBitsTheChipHas)
{
    vm_start();
    port_out(0x3E8 + 1, 0xFF);
    port_out(0x3E8 + 4, 0xFF);
    port_out(0x3E8 + 7, 0xA5);
    EXPECT_EQ(port_in(0x3E8 + 1), 0x0F);
    EXPECT_EQ(port_in(0x3E8 + 4), 0x1F);
    EXPECT_EQ(port_in(0x3E8 + 7), 0xA5);
}

TEST(Registers, AddressesWithNothingBehindReadFF)
{
    vm_start();
    for (uint16_t port : {0x000, 0x022, 0x2F0, 0x3F0, 0x378, 0x400, 0xFFFF}) {
        SCOPED_TRACE(port);
        port_out(port, 0x12);
        EXPECT_EQ(port_in(port), 0xFF);
    }
}

TEST(Registers, ReceivedByteShowsInIdentificationAndLineStatus)
{
    vm_start();
    ScriptedPeer peer(1);
    vm_attach_peer(1, &peer);
    // Polled reception: the 8259A keeps IRQ 4 masked.
    ASSERT_EQ(bios_peek_word(0x40, 0), 0x3F8);
    cpu_disable_interrupts();
    port_out(0x3FB, 0x80);
    port_out(0x3F8, 1);
    port_out(0x3FB, 0x03);
    port_out(0x3F9, 0x01);
    cpu_enable_interrupts();
    peer.reply({0x41, 0x42}, 0);
    machine_idle_until(1000);

    EXPECT_EQ(port_in(0x3FD) & 0x01, 0x01);
    EXPECT_EQ(port_in(0x3FA), 0x04);
    port_out(0x3F9, 0x00);
    EXPECT_EQ(port_in(0x3FA), 0x01) << "received-data interrupt disabled";
    EXPECT_EQ(port_in(0x3F8), 0x41);
    // The next byte, already in, takes the buffer at once.
    EXPECT_EQ(port_in(0x3FD) & 0x01, 0x01);
    EXPECT_EQ(port_in(0x3F8), 0x42);
    EXPECT_EQ(port_in(0x3FD), 0x60);
}

struct PaceCase {
    uint16_t divisor;
    uint8_t line_control;
    int bits;
};

// The row's name stands in the test's name already; this keeps the raw
// bytes of the row out of the listing.
void PrintTo(const PaceCase&, std::ostream* os) { *os << "row"; }

class TransmitterPace : public ::testing::TestWithParam<PaceCase> {};

TEST_P(TransmitterPace, HoldingRegisterEmptiesAfterOneFrame)
{
    const PaceCase row = GetParam();
    vm_start();
    ScriptedPeer peer(1);
    vm_attach_peer(1, &peer);
    ASSERT_TRUE(open_line(1, row.divisor, row.line_control));
    double frame_us = row.bits * 1e6 * row.divisor / 115200;
    int64_t start = vm_now_us();
    ASSERT_EQ(machine_now_us(), start);

    port_out(0x3F8, 0x55);
    EXPECT_EQ(port_in(0x3F8 + 5) & 0x60, 0x60) << "the transmitter is empty once the line took the byte";
    EXPECT_NEAR(static_cast<double>(machine_now_us() - start), frame_us, 1.0) << "by the machine's clock";
    ASSERT_EQ(peer.received_at.size(), 1u);
    EXPECT_NEAR(static_cast<double>(peer.received_at[0] - start), frame_us, 1.0);

    // Back to back, the bytes leave one frame apart.
    for (int i = 0; i < 9; ++i)
        send_byte(1, static_cast<uint8_t>(i));
    ASSERT_EQ(peer.received_at.size(), 10u);
    EXPECT_NEAR(static_cast<double>(peer.received_at[9] - start), 10 * frame_us, 1.0);
    close_line(1);
}

INSTANTIATE_TEST_SUITE_P(Table, TransmitterPace,
                         ::testing::Values(PaceCase{1, 0x03, 10}, PaceCase{3, 0x03, 10}, PaceCase{4, 0x03, 10},
                                           PaceCase{12, 0x1F, 12}, PaceCase{2, 0x02, 9}),
                         [](const ::testing::TestParamInfo<PaceCase>& info) {
                             char name[48];
                             std::snprintf(name, sizeof name, "divisor_%u_frame_%d_bits",
                                           static_cast<unsigned>(info.param.divisor), info.param.bits);
                             return std::string(name);
                         });

TEST(TransmitterPace, CloseWaitsUntilTheLastByteHasLeft)
{
    vm_start();
    ScriptedPeer peer(1);
    vm_attach_peer(1, &peer);
    ASSERT_TRUE(open_line(1, 12, 0x03));
    send_byte(1, 0x01);
    int64_t last_byte_end = peer.received_at.back();
    close_line(1);
    EXPECT_GE(vm_now_us(), last_byte_end - 1);
    EXPECT_EQ(peer.closes, 1);
}

// The program runs ahead of the wire by at most 150 ms: sending 3000 bytes
// (260 ms at 115 200 baud) back to back, it never is further ahead than
// that, the bytes still leave one frame apart, and a delay afterwards first
// waits for the last byte to leave the wire, then its full time.
TEST(TransmitterLead, IsBoundedAndADelayWaitsForTheWireFirst)
{
    vm_start();
    ScriptedPeer peer(1);
    vm_attach_peer(1, &peer);
    ASSERT_TRUE(open_line(1, 1, 0x03));
    const double frame_us = 10 * 1e6 / 115200;
    int64_t start = vm_now_us();
    double widest_lead_us = 0;
    for (int i = 0; i < 3000; ++i) {
        send_byte(1, static_cast<uint8_t>(i));
        double lead = static_cast<double>(machine_now_us() - vm_now_us());
        widest_lead_us = lead > widest_lead_us ? lead : widest_lead_us;
    }
    EXPECT_LE(widest_lead_us, 150'000 + frame_us);
    EXPECT_GE(widest_lead_us, 75'000) << "the program does run ahead";
    ASSERT_EQ(peer.received_at.size(), 3000u);
    EXPECT_NEAR(static_cast<double>(peer.received_at[2999] - start), 3000 * frame_us, 2.0);

    int64_t last_end = peer.received_at[2999];
    machine_delay_us(10'000);
    EXPECT_GE(vm_now_us(), last_end + 10'000);
    EXPECT_LE(vm_now_us(), last_end + 10'002);
    EXPECT_EQ(machine_now_us(), vm_now_us()) << "the wire has caught up";
    close_line(1);
}

} // namespace
