// Dropping what has arrived but was not read, on the virtual machine: a
// byte in the receiver buffer or waiting in the backend is gone; a byte
// whose frame has not ended yet, later bytes, and other ports are not.
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "pc/io_ports.h"
#include "pc/receive_discard.h"
#include "tests/support/line_helper.h"
#include "tests/support/scripted_peer.h"
#include "virtual/virtual_machine.h"

namespace {

// At 115 200 baud, 8N1: one frame lasts 86.8 us.
struct DiscardCase {
    const char* name;
    std::vector<uint8_t> early; // sent at 0
    std::vector<uint8_t> late;  // sent at 5000 us, after the discard
    int64_t discard_at_us;
    uint16_t uart_base;
    bool buffer_kept; // the receiver buffer's byte stays, and the handler reads it at once
    std::vector<uint8_t> received_after;
};

void PrintTo(const DiscardCase& row, std::ostream* os) { *os << row.name; }

class ReceiveDiscard : public ::testing::TestWithParam<DiscardCase> {};

TEST_P(ReceiveDiscard, DropsWhatHasArrivedAndKeepsTheRest)
{
    const DiscardCase row = GetParam();
    vm_start();
    ScriptedPeer peer(1);
    vm_attach_peer(1, &peer);
    ASSERT_TRUE(open_line(1, 1, 0x03));
    cpu_disable_interrupts();
    peer.reply(row.early, 0);
    peer.reply(row.late, 5000);
    machine_idle_until(row.discard_at_us);
    ASSERT_TRUE(port_in(0x3FD) & 0x01) << "a byte stands in the receiver buffer";

    machine_discard_received(row.uart_base);
    // No register read in between, as in the driver: the request must be
    // down already when interrupts come back on.
    cpu_enable_interrupts();
    EXPECT_EQ(received.calls != 0, row.buffer_kept);
    EXPECT_EQ(port_in(0x3FD) & 0x01, 0);
    EXPECT_EQ(port_in(0x3FA), 0x01);
    machine_idle_until(20000);
    EXPECT_EQ(std::vector<uint8_t>(received.bytes, received.bytes + received.count), row.received_after);
    close_line(1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReceiveDiscard,
    ::testing::Values(
        // Only the receiver buffer holds a byte.
        DiscardCase{"ReceiverBuffer", {0x11}, {}, 200, 0x3F8, false, {}},
        // The first in the receiver buffer, three behind it in the backend.
        DiscardCase{"BackendQueue", {0x11, 0x12, 0x13, 0x14}, {}, 1000, 0x3F8, false, {}},
        // At 200 us the third byte's frame ends only at 260 us: it is kept.
        DiscardCase{"StillArriving", {0x11, 0x12, 0x13}, {}, 200, 0x3F8, false, {0x13}},
        // What is sent after the discard comes through as usual.
        DiscardCase{"ArrivingLater", {0x11, 0x12}, {0x21, 0x22}, 1000, 0x3F8, false, {0x21, 0x22}},
        // No device behind COM2; 0x3F9 is a register, not a UART.
        DiscardCase{"PortWithoutDevice", {0x11, 0x12}, {0x21}, 1000, 0x2F8, true, {0x11, 0x12, 0x21}},
        DiscardCase{"NotAUart", {0x11, 0x12}, {0x21}, 1000, 0x3F9, true, {0x11, 0x12, 0x21}}),
    [](const ::testing::TestParamInfo<DiscardCase>& info) { return std::string(info.param.name); });

} // namespace
