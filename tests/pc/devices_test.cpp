// The devices behind the UARTs on the virtual machine: probing through the
// BIOS table, commit and release, what the peer is told, reception at the
// line's pace, and a device that fails under the program.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "pc/bios_data_area.h"
#include "pc/interrupts.h"
#include "pc/io_ports.h"
#include "pc/machine.h"
#include "tests/support/child.h"
#include "tests/support/line_helper.h"
#include "tests/support/scripted_peer.h"
#include "virtual/virtual_machine.h"

namespace {

struct ProbeCase {
    int com;
    bool attached;
    const char* refusal;
    uint16_t word;
    const char* message;
};

// The row's name stands in the test's name already; this keeps the raw
// bytes of the row out of the listing.
void PrintTo(const ProbeCase&, std::ostream* os) { *os << "row"; }

class BiosProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(BiosProbe, WordIsTheAddressOrZeroWithTheReason)
{
    const ProbeCase row = GetParam();
    ChildResult r = run_in_child([row] {
        vm_start();
        ScriptedPeer peer(row.com);
        if (row.attached)
            vm_attach_peer(row.com, &peer);
        vm_set_open_refusal(row.com, row.refusal);
        uint16_t word = bios_peek_word(0x40, static_cast<uint16_t>(2 * (row.com - 1)));
        machine_shutdown();
        return word == row.word && peer.opens == 0 ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, row.message);
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, BiosProbe,
    ::testing::Values(ProbeCase{1, true, nullptr, 0x3F8, ""}, ProbeCase{2, true, nullptr, 0x2F8, ""},
                      ProbeCase{3, true, nullptr, 0x3E8, ""}, ProbeCase{4, true, nullptr, 0x2E8, ""},
                      ProbeCase{1, false, nullptr, 0, "dumputil: COM1: virtual: No such file or directory\n"},
                      ProbeCase{4, true, "Permission denied", 0, "dumputil: COM4: virtual: Permission denied\n"}),
    [](const ::testing::TestParamInfo<ProbeCase>& info) {
        const ProbeCase& row = info.param;
        return "COM" + std::to_string(row.com) + (row.refusal ? "_refused" : row.attached ? "_attached" : "_absent");
    });

TEST(BiosProbe, OtherWordsReadZeroWithoutProbing)
{
    vm_start();
    ScriptedPeer peer(1);
    vm_attach_peer(1, &peer);
    EXPECT_EQ(bios_peek_word(0x40, 8), 0);
    EXPECT_EQ(bios_peek_word(0x40, 1), 0);
    EXPECT_EQ(bios_peek_word(0x00, 0), 0);
    cpu_disable_interrupts();
    cpu_enable_interrupts();
    EXPECT_EQ(peer.opens, 0);
}

TEST(DeviceLifecycle, ProbeIsCommittedOnlyByTheNextInterruptDisable)
{
    vm_start();
    ScriptedPeer peer(1);
    vm_attach_peer(1, &peer);

    // A refused open: some other call comes first, and the device goes back.
    ASSERT_EQ(bios_peek_word(0x40, 0), 0x3F8);
    port_in(0x21);
    cpu_disable_interrupts();
    cpu_enable_interrupts();
    EXPECT_EQ(peer.opens, 0);

    ASSERT_EQ(bios_peek_word(0x40, 0), 0x3F8);
    cpu_disable_interrupts();
    EXPECT_EQ(peer.opens, 1);
    port_out(0x3FC, 0x0B);
    cpu_enable_interrupts();
    close_line(1);
    EXPECT_EQ(peer.closes, 1);

    // Shutdown gives back a probe that nothing committed.
    ASSERT_EQ(bios_peek_word(0x40, 0), 0x3F8);
    machine_shutdown();
    cpu_disable_interrupts();
    EXPECT_EQ(peer.opens, 1);
}

TEST(DeviceLifecycle, PeerSeesOpenSettingsModemLinesAndClose)
{
    vm_start();
    ScriptedPeer peer(3);
    vm_attach_peer(3, &peer);
    ASSERT_TRUE(open_line(3, 4, 0x1B));
    EXPECT_EQ(peer.opens, 1);
    EXPECT_EQ(peer.baud, 28800u);
    EXPECT_EQ(peer.line_control, 0x1B);
    EXPECT_TRUE(peer.dtr && peer.rts);

    // Settings go out when they change, with the latch closed; divisor 0
    // and a rewrite of the same value send nothing.
    size_t pushes = peer.bauds_seen.size();
    port_out(0x3EB, 0x1B);
    port_out(0x3EB, 0x80);
    port_out(0x3E8, 0);
    port_out(0x3EB, 0x03);
    EXPECT_EQ(peer.bauds_seen.size(), pushes);
    port_out(0x3EB, 0x80);
    port_out(0x3E8, 1);
    port_out(0x3EB, 0x03);
    EXPECT_EQ(peer.bauds_seen.size(), pushes + 1);
    EXPECT_EQ(peer.baud, 115200u);
    EXPECT_EQ(peer.line_control, 0x03);

    port_out(0x3EC, 0x0A); // RTS only, OUT2 kept
    EXPECT_FALSE(peer.dtr);
    EXPECT_TRUE(peer.rts);
    EXPECT_EQ(peer.closes, 0);

    close_line(3);
    EXPECT_FALSE(peer.dtr || peer.rts);
    EXPECT_EQ(peer.closes, 1);

    // The next open probes again and pushes the settings afresh.
    ASSERT_TRUE(open_line(3, 1, 0x03));
    EXPECT_EQ(peer.opens, 2);
    EXPECT_EQ(peer.bauds_seen.back(), 115200u);
    EXPECT_GT(peer.bauds_seen.size(), pushes + 1);
    close_line(3);
}

// Programmed with interrupts off, through a five-bit frame on the way, as
// the driver does: the device gets nothing until the settings are whole,
// and a byte sent before interrupts come back leaves with them.
TEST(DeviceLifecycle, SettingsWrittenWithInterruptsOffGoOutWholeBeforeTheNextByte)
{
    vm_start();
    ScriptedPeer peer(1);
    vm_attach_peer(1, &peer);
    ASSERT_TRUE(open_line(1, 3, 0x03));
    size_t pushes = peer.bauds_seen.size();
    cpu_disable_interrupts();
    port_out(0x3FB, 0x80);
    port_out(0x3F8, 1);
    port_out(0x3F9, 0);
    port_out(0x3FB, 0x00);
    port_out(0x3FB, 0x03);
    EXPECT_EQ(peer.bauds_seen.size(), pushes);
    send_byte(1, 0xF8);
    EXPECT_EQ(peer.bauds_seen.size(), pushes + 1);
    EXPECT_EQ(peer.baud, 115200u);
    EXPECT_EQ(peer.line_control, 0x03);
    EXPECT_EQ(peer.received, std::vector<uint8_t>{0xF8});
    cpu_enable_interrupts();
    EXPECT_EQ(peer.bauds_seen.size(), pushes + 1);
    close_line(1);
}

struct ArrivalCase {
    uint16_t divisor;
    uint32_t baud;
};

// The row's name stands in the test's name already; this keeps the raw
// bytes of the row out of the listing.
void PrintTo(const ArrivalCase&, std::ostream* os) { *os << "row"; }

class PeerBytes : public ::testing::TestWithParam<ArrivalCase> {};

TEST_P(PeerBytes, ArriveOneFrameApartAtTheLineRate)
{
    const ArrivalCase row = GetParam();
    vm_start();
    ScriptedPeer peer(1);
    vm_attach_peer(1, &peer);
    ASSERT_TRUE(open_line(1, row.divisor, 0x03));
    double frame_us = 10 * 1e6 / row.baud;
    peer.reply({0x10, 0x20, 0x30}, 1000);
    // Queued behind the first three, whatever time they were asked for.
    peer.reply({0x40}, 0);
    machine_idle_until(1000 + static_cast<int64_t>(2 * frame_us) - 1);
    EXPECT_EQ(received.count, 1u);
    machine_idle_until(100000);

    ASSERT_EQ(received.count, 4u);
    EXPECT_EQ(std::vector<uint8_t>(received.bytes, received.bytes + 4), (std::vector<uint8_t>{0x10, 0x20, 0x30, 0x40}));
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(static_cast<double>(received.at_us[i]), 1000 + (i + 1) * frame_us, 1.0);
    }
    close_line(1);
}

INSTANTIATE_TEST_SUITE_P(Table, PeerBytes,
                         ::testing::Values(ArrivalCase{1, 115200}, ArrivalCase{3, 38400}, ArrivalCase{12, 9600}),
                         [](const ::testing::TestParamInfo<ArrivalCase>& info) {
                             return "baud_" + std::to_string(info.param.baud);
                         });

TEST(PeerBytes, NothingIsLostWhileTheHandlerIsHeldOff)
{
    vm_start();
    ScriptedPeer peer(1);
    vm_attach_peer(1, &peer);
    ASSERT_TRUE(open_line(1, 1, 0x03));
    std::vector<uint8_t> bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    peer.reply(bytes, 0);
    cpu_disable_interrupts();
    machine_idle_until(100000);
    EXPECT_EQ(received.count, 0u);
    // One interrupt, and the handler's loop on data ready takes them all.
    cpu_enable_interrupts();
    EXPECT_EQ(received.calls, 1);
    ASSERT_EQ(received.count, bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(received.bytes, received.bytes + received.count), bytes);
    close_line(1);
}

void vanish_com1(void*)
{
    vm_peer_vanish(1);
}

TEST(DeviceFailure, ReportedOnceThenGone)
{
    ChildResult r = run_in_child([] {
        vm_start();
        ScriptedPeer peer(1);
        vm_attach_peer(1, &peer);
        if (!open_line(1, 1, 0x03))
            return 2;
        vm_call_at(500, vanish_com1, nullptr);
        machine_idle_until(1000);
        peer.reply({1, 2, 3}, vm_now_us());
        for (int i = 0; i < 5; ++i)
            send_byte(1, 0x55);
        machine_idle_until(50000);
        vm_peer_vanish(1);
        close_line(1);
        bool silent = peer.received.empty() && received.count == 0 && peer.closes == 0;
        // Gone means gone: the next probe finds nothing.
        bool absent = bios_peek_word(0x40, 0) == 0;
        return silent && absent ? 0 : 1;
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "dumputil: COM1: virtual: Input/output error\n"
                     "dumputil: COM1: virtual: No such file or directory\n");
}

} // namespace
