// Interrupt gating and delivery on the virtual machine: the UART's enable
// bit, OUT2, the 8259A mask and the processor's flag.
#include <gtest/gtest.h>

#include "pc/interrupts.h"
#include "pc/io_ports.h"
#include "pc/machine.h"
#include "tests/support/line_helper.h"
#include "tests/support/scripted_peer.h"
#include "virtual/virtual_machine.h"

namespace {

int handler_calls;
bool flag_inside_handler;

// Counts, reads nothing and does not end the interrupt.
void silent_handler()
{
    ++handler_calls;
    flag_inside_handler = cpu_interrupts_enabled();
}

void counting_handler()
{
    silent_handler();
    port_out(0x20, 0x20);
}

// COM2 (IRQ 3) committed with a byte waiting in its receiver buffer and
// every gate closed.
void start_with_byte_waiting(ScriptedPeer& peer)
{
    vm_start();
    handler_calls = 0;
    vm_attach_peer(2, &peer);
    ASSERT_EQ(bios_peek_word(0x40, 2), 0x2F8);
    cpu_disable_interrupts();
    dos_set_vector(0x0B, silent_handler);
    port_out(0x2FB, 0x80);
    port_out(0x2F8, 1);
    port_out(0x2FB, 0x03);
    port_out(0x2FC, 0x03); // DTR and RTS, OUT2 off
    peer.reply({0x5A}, 0);
    machine_idle_until(1000);
    ASSERT_EQ(port_in(0x2FD) & 0x01, 0x01);
    ASSERT_EQ(handler_calls, 0);
}

struct Gate {
    bool receive_enabled;
    bool out2;
    bool unmasked;
    bool flag;
};

class InterruptGating : public ::testing::TestWithParam<int> {};

TEST_P(InterruptGating, HandlerRunsOnlyWhenEveryGateIsOpen)
{
    int bits = GetParam();
    Gate gate{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0, (bits & 8) != 0};
    ScriptedPeer peer(2);
    start_with_byte_waiting(peer);

    port_out(0x2F9, gate.receive_enabled ? 0x01 : 0x00);
    port_out(0x2FC, gate.out2 ? 0x0B : 0x03);
    port_out(0x21, gate.unmasked ? 0xB0 : 0xB8);
    if (gate.flag)
        cpu_enable_interrupts();
    machine_idle_until(2000);

    bool all_open = gate.receive_enabled && gate.out2 && gate.unmasked && gate.flag;
    EXPECT_EQ(handler_calls, all_open ? 1 : 0);
    // The handler read nothing: the byte is still waiting.
    EXPECT_EQ(port_in(0x2FD) & 0x01, 0x01);
    // The identification names the interrupt that the enable bit asks for,
    // whatever stands between the chip and the processor.
    EXPECT_EQ(port_in(0x2FA), gate.receive_enabled ? 0x04 : 0x01);
}

INSTANTIATE_TEST_SUITE_P(AllSixteen, InterruptGating, ::testing::Range(0, 16));

TEST(InterruptDelivery, HandlerRunsWithTheFlagClearedAndSetAgainAfter)
{
    ScriptedPeer peer(2);
    start_with_byte_waiting(peer);
    port_out(0x2F9, 0x01);
    port_out(0x2FC, 0x0B);
    port_out(0x21, 0xB0);
    flag_inside_handler = true;
    cpu_enable_interrupts();
    EXPECT_EQ(handler_calls, 1);
    EXPECT_FALSE(flag_inside_handler);
    EXPECT_TRUE(cpu_interrupts_enabled());
}

TEST(InterruptDelivery, NextInterruptWaitsForTheEndOfTheLast)
{
    ScriptedPeer peer(2);
    start_with_byte_waiting(peer);
    port_out(0x2F9, 0x01);
    port_out(0x2FC, 0x0B);
    port_out(0x21, 0xB0);
    cpu_enable_interrupts();
    EXPECT_EQ(handler_calls, 1);

    // The line stays up, but without an end of interrupt nothing follows.
    peer.reply({1, 2, 3}, vm_now_us());
    machine_idle_until(vm_now_us() + 5000);
    port_in(0x2F8);
    machine_service();
    EXPECT_EQ(handler_calls, 1);

    port_out(0x20, 0x20);
    EXPECT_EQ(handler_calls, 2);
    port_out(0x20, 0x20);
    EXPECT_EQ(handler_calls, 3);
}

TEST(InterruptDelivery, DefaultVectorsOnlyEndTheInterrupt)
{
    vm_start();
    InterruptHandler irq3 = dos_get_vector(0x0B);
    ASSERT_NE(irq3, nullptr);
    EXPECT_EQ(dos_get_vector(0x0C), irq3);
    EXPECT_EQ(dos_get_vector(0x21), nullptr);
    dos_set_vector(0x21, counting_handler);
    EXPECT_EQ(dos_get_vector(0x21), &counting_handler);

    // The default handler at IRQ 3 takes the interrupt and ends it, so the
    // next one comes through to a handler installed afterwards.
    ScriptedPeer peer(2);
    vm_attach_peer(2, &peer);
    ASSERT_TRUE(open_line(2, 1, 0x03, irq3));
    peer.reply({0x01}, vm_now_us());
    machine_idle_until(vm_now_us() + 1000);
    EXPECT_EQ(received.count, 0u);
    EXPECT_EQ(port_in(0x2F8), 0x01);
    dos_set_vector(0x0B, receive_handler);
    peer.reply({0x02}, vm_now_us());
    machine_idle_until(vm_now_us() + 1000);
    ASSERT_EQ(received.count, 1u);
    EXPECT_EQ(received.bytes[0], 0x02);
}

void call_count(void* counter)
{
    ++*static_cast<int*>(counter);
}

TEST(VirtualClock, IdleRunsScheduledCallsAtTheirTime)
{
    vm_start();
    int calls = 0;
    vm_call_at(1500, call_count, &calls);
    machine_idle_until(1499);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(vm_now_us(), 1499);
    machine_idle_until(4000);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(vm_now_us(), 4000);
    EXPECT_EQ(machine_now_us(), 4000);
    EXPECT_EQ(machine_epoch_at_start_ms(), 1'700'000'000'000);
}

} // namespace
