/*
 * Feeds SimPeer bytes by hand and looks at what it heard and saved. Each test starts the virtual
 * machine, attaches the peer to port 1, gives it the line settings and then sends bytes 300 us
 * apart; the peer is detached before the object goes out of scope.
 */
#include <gtest/gtest.h>

#include "sim/sim_peer.h"
#include "tests/sim/sim_blocks.h"
#include "virtual/virtual_machine.h"

namespace {

// The peer hears each byte at the host's last line setting; a frame other
// than 8N1 is noise to it.
TEST(SimPeer, HearsTheHostOnlyAtItsRateAndFrame)
{
    struct Row {
        uint32_t baud;
        uint8_t line_control;
        bool heard;
    };
    // 0x1B adds even parity and 0x07 a second stop bit, so those rows differ from the first in the
    // frame alone.
    for (Row r : {Row{38400, 0x03, true}, Row{115200, 0x03, false}, Row{38400, 0x1B, false},
                  Row{38400, 0x07, false}}) {
        SCOPED_TRACE(std::to_string(r.baud) + " " + std::to_string(r.line_control));
        vm_start();
        SimPeer sim(1, {"--channel", "2"});
        vm_attach_peer(1, &sim);
        sim.on_open(0);
        sim.on_line_settings(r.baud, r.line_control, 0);
        int64_t t = 0;
        for (uint8_t b : VERSION_REQUEST)
            sim.on_byte_from_host(b, t += 300);
        ASSERT_EQ(sim.instrument().messages.size(), r.heard ? 1u : 0u);
        if (r.heard) {
            EXPECT_TRUE(sim.instrument().messages[0].answered);
        }
        EXPECT_TRUE(sim.host_holds());
        vm_attach_peer(1, nullptr);
    }
}

TEST(SimPeer, ScenarioIsDoneWhenEveryScriptedFaultFired)
{
    vm_start();
    SimPeer sim(1, {"--drop-reply", "0"});
    vm_attach_peer(1, &sim);
    sim.on_line_settings(38400, 0x03, 0);
    EXPECT_FALSE(sim.scenario_done());
    int64_t t = 0;
    for (uint8_t b : EXAMPLE_BLOCK)
        sim.on_byte_from_host(b, t += 300);
    EXPECT_TRUE(sim.scenario_done());
    // The packet carries FF as its first byte and a closing F4 checksum; the saved image has 00
    // there again and no checksum.
    EXPECT_EQ(sim.saved_image(), EXAMPLE_FILE);
    vm_attach_peer(1, nullptr);
}

} // namespace
