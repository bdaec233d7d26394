/*
 * Checks the serial port driver against a virtual PC with a scripted peer at the far end of the
 * line. A test starts the machine with vm_start, opens the port and then looks at the registers,
 * the interrupt vector, the peer's record or the receive ring. Bytes from the peer reach com_getc
 * through the interrupt handler and the global receive_ring, so the tests let time pass with
 * delay_ms before they read. The refusal tests run in a child process, because what the driver
 * prints is part of the result.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <vector>

#include "pc/interrupts.h"
#include "pc/io_ports.h"
#include "platform/delay.h"
#include "serial/com_port.h"
#include "tests/support/child.h"
#include "tests/support/scripted_peer.h"
#include "virtual/virtual_machine.h"

namespace {

// Index 0 is a filler, so that the COM number itself is the index.
constexpr uint16_t STANDARD_ADDRESS[5] = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};

// The ring is a global that outlives a test, so tests that check its counts or indices empty it
// first.
void reset_ring()
{
    receive_ring = ReceiveRing{};
}

// Bit 7 of the line control register turns base and base + 1 into the low and high divisor bytes.
// The old value is written back, or later accesses to those ports would still hit the divisor.
uint16_t read_divisor(uint16_t base)
{
    uint8_t lcr = port_in(base + 3);
    port_out(base + 3, lcr | 0x80);
    uint16_t divisor = static_cast<uint16_t>(port_in(base) | (port_in(base + 1) << 8));
    port_out(base + 3, lcr);
    return divisor;
}

// One accepted set of arguments with the register values it must produce. The divisor is 115200 /
// baud, so 38400 gives 3; line_control is 0x03 for 8 data bits without parity, 0x1B for even and
// 0x0B for odd parity.
struct OpenCase {
    int port;
    int speed;
    char parity;
    uint8_t line_control;
    uint16_t divisor;
    uint32_t baud;
};

void PrintTo(const OpenCase& row, std::ostream* os)
{
    *os << "COM" << row.port << " speed " << row.speed << " parity " << row.parity;
}

class ComOpenState : public ::testing::TestWithParam<OpenCase> {};

TEST_P(ComOpenState, ProgramsUartPicAndVector)
{
    const OpenCase& row = GetParam();
    vm_start();
    ScriptedPeer peer(row.port);
    vm_attach_peer(row.port, &peer);
    uint16_t base = STANDARD_ADDRESS[row.port];
    bool irq3 = base == 0x2F8 || base == 0x2E8;
    uint8_t vector = irq3 ? 0x0B : 0x0C;
    uint8_t mask_bit = irq3 ? 0x08 : 0x10;
    InterruptHandler before = dos_get_vector(vector);
    uint8_t mask_before = port_in(0x21);

    ASSERT_EQ(com_open(static_cast<int16_t>(row.port), static_cast<int16_t>(row.speed), row.parity), 0);

    EXPECT_EQ(com_port.uart_base, base);
    EXPECT_EQ(com_port.irq_vector, vector);
    EXPECT_EQ(com_port.saved_vector, before);
    EXPECT_EQ(dos_get_vector(vector), &com_isr);
    // A clear bit lets the line through. The other bits must stay as they were, since other
    // devices share the mask.
    EXPECT_EQ(port_in(0x21), mask_before & ~mask_bit);
    EXPECT_EQ(port_in(base + 1), 0x01);
    // DTR, RTS and OUT2, the last of which gates the UART's interrupt on a PC.
    EXPECT_EQ(port_in(base + 4) & 0x0B, 0x0B);
    EXPECT_EQ(port_in(base + 3), row.line_control);
    EXPECT_EQ(read_divisor(base), row.divisor);
    EXPECT_EQ(peer.baud, row.baud);
    EXPECT_TRUE(peer.dtr && peer.rts);
    EXPECT_TRUE(cpu_interrupts_enabled());

    com_close();
    EXPECT_EQ(dos_get_vector(vector), before);
    EXPECT_EQ(port_in(0x21) & mask_bit, mask_bit);
    EXPECT_EQ(port_in(base + 1) & 0x01, 0);
    EXPECT_EQ(port_in(base + 4) & 0x0B, 0);
    EXPECT_FALSE(peer.dtr || peer.rts);
    EXPECT_EQ(peer.closes, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ComOpenState,
    ::testing::Values(OpenCase{1, 6, '-', 0x03, 1, 115200}, OpenCase{2, 5, '-', 0x03, 2, 57600},
                      OpenCase{3, 4, '-', 0x03, 3, 38400}, OpenCase{4, 3, '-', 0x03, 4, 28800},
                      OpenCase{1, 2, '-', 0x03, 6, 19200}, OpenCase{2, 1, '-', 0x03, 12, 9600},
                      OpenCase{1, 4, 'E', 0x1B, 3, 38400}, OpenCase{1, 4, 'e', 0x1B, 3, 38400},
                      OpenCase{1, 4, 'O', 0x0B, 3, 38400}, OpenCase{1, 4, 'o', 0x0B, 3, 38400}));

// Logs the port traffic of one com_open and replays it while tracking the latch bit. With the
// latch closed, a divisor byte would land in the data or interrupt enable register instead.
TEST(ComOpen, ProgramsDivisorUnderDivisorLatchWithInterruptsOff)
{
    vm_start();
    ScriptedPeer peer(1);
    vm_attach_peer(1, &peer);
    PortAccess log[64];
    size_t count = 0;
    vm_log_port_accesses(log, 64, &count);
    ASSERT_EQ(com_open(1, 4, '-'), 0);
    vm_log_port_accesses(nullptr, 0, nullptr);

    bool latch_open = false;
    int divisor_writes = 0;
    for (size_t i = 0; i < count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(log[i].interrupts_enabled);
        if (log[i].is_write && log[i].port == 0x3FB)
            latch_open = (log[i].value & 0x80) != 0;
        // These ports take divisor bytes only while the latch is open. For 38400 baud the divisor
        // is 3: low byte 3, high byte 0.
        if (log[i].is_write && latch_open && (log[i].port == 0x3F8 || log[i].port == 0x3F9)) {
            EXPECT_EQ(log[i].value, log[i].port == 0x3F8 ? 3 : 0);
            ++divisor_writes;
        }
    }
    EXPECT_EQ(divisor_writes, 2);
    // Stops here on an empty log, since count - 1 would wrap around.
    ASSERT_GT(count, 0u);
    // The frame is the last thing written, and it closes the latch.
    EXPECT_TRUE(log[count - 1].is_write);
    EXPECT_EQ(log[count - 1].port, 0x3FB);
    EXPECT_EQ(log[count - 1].value, 0x03);
}

// The ports get swapped addresses, so COM1 at 0x2F8 must take vector 0x0B although it usually has
// 0x0C. Choosing the vector by port number would fail on every row.
TEST(ComOpen, VectorFollowsTheAddressNotThePortNumber)
{
    struct Row {
        int port;
        int address;
        uint16_t vector;
    } rows[] = {{1, 0x2F8, 0x0B}, {2, 0x3F8, 0x0C}, {3, 0x2E8, 0x0B}, {4, 0x3E8, 0x0C}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.port);
        vm_start();
        vm_set_bios_com_address(row.port, row.address);
        ASSERT_EQ(com_open(static_cast<int16_t>(row.port), 4, '-'), 0);
        EXPECT_EQ(com_port.uart_base, row.address);
        EXPECT_EQ(com_port.irq_vector, row.vector);
        EXPECT_EQ(dos_get_vector(static_cast<uint8_t>(row.vector)), &com_isr);
        com_close();
    }
}

struct Refusal {
    int port;
    int address; // BIOS word of the port, -1: probe the (absent) device
    int speed;
    int parity;
    const char* message;
};

void PrintTo(const Refusal& row, std::ostream* os)
{
    *os << "COM" << row.port << " address " << row.address << " speed " << row.speed << " parity "
        << static_cast<char>(row.parity);
}

class ComOpenRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(ComOpenRefusal, PrintsFirstFailureAndTouchesNothing)
{
    const Refusal row = GetParam();
    // The child's exit code carries the checks made inside it, and r.err the printed message.
    ChildResult r = run_in_child([row] {
        vm_start();
        if (row.port >= 1 && row.port <= 4)
            vm_set_bios_com_address(row.port, row.address);
        InterruptHandler vectors[2] = {dos_get_vector(0x0B), dos_get_vector(0x0C)};
        PortAccess log[8];
        size_t count = 0;
        vm_log_port_accesses(log, 8, &count);
        int result = com_open(static_cast<int16_t>(row.port), static_cast<int16_t>(row.speed), row.parity);
        vm_log_port_accesses(nullptr, 0, nullptr);
        // An empty log means that no port was read or written, so the refusal came before the UART
        // or the interrupt mask was touched.
        bool untouched = count == 0 && vectors[0] == dos_get_vector(0x0B) &&
                         vectors[1] == dos_get_vector(0x0C) && cpu_interrupts_enabled();
        return result == 1 && untouched ? 0 : 2;
    });
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, row.message);
    EXPECT_EQ(r.out, "");
}

// Rows with several bad values fix the order of the checks: an absent COM2 with speed 9 and parity
// N reports only the absence.
INSTANTIATE_TEST_SUITE_P(
    Table, ComOpenRefusal,
    ::testing::Values(Refusal{0, 0x3F8, 4, '-', "\nInvalid parameter com=0"},
                      Refusal{5, 0x3F8, 4, '-', "\nInvalid parameter com=5"},
                      Refusal{-1, 0x3F8, 4, '-', "\nInvalid parameter com=-1"},
                      Refusal{2, 0, 4, '-', "COM 2 not exist or unable to use.\n"},
                      Refusal{2, 0, 9, 'N', "COM 2 not exist or unable to use.\n"}, // absent before speed
                      Refusal{1, 0x3E0, 4, '-', "Unknown I/O adress 03E0H\n"},
                      Refusal{1, 0x3F8, 0, '-', "\nInvalid parameter baud=0"},
                      Refusal{1, 0x3F8, 7, 'N', "\nInvalid parameter baud=7"}, // speed before parity
                      Refusal{1, 0x3F8, 4, 'N', "\nInvalid parameter parity=N"}));

// COM3 gets no BIOS address here, so the device is probed. The host's reason comes before the
// driver's own line, and com_open's result of 1 becomes the exit code.
TEST(ComOpen, RefusedProbeReportsTheHostReasonFirst)
{
    ChildResult r = run_in_child([] {
        vm_start();
        vm_set_open_refusal(3, "Permission denied");
        return com_open(3, 4, '-');
    });
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "dumputil: COM3: virtual: Permission denied\nCOM 3 not exist or unable to use.\n");
}

TEST(ComClose, WhenNoPortIsOpenTouchesNothing)
{
    vm_start();
    ScriptedPeer peer(1);
    vm_attach_peer(1, &peer);
    ASSERT_EQ(com_open(1, 4, '-'), 0);
    com_close();
    InterruptHandler vector = dos_get_vector(0x0C);
    PortAccess log[8];
    size_t count = 0;
    vm_log_port_accesses(log, 8, &count);
    com_close();
    com_close();
    vm_log_port_accesses(nullptr, 0, nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(dos_get_vector(0x0C), vector);
    EXPECT_EQ(peer.closes, 1);
}

TEST(ComPort, SendsLowByteAtTheLinePaceAndReceivesThroughTheRing)
{
    vm_start();
    reset_ring();
    ScriptedPeer peer(1);
    vm_attach_peer(1, &peer);
    ASSERT_EQ(com_open(1, 6, '-'), 0);
    int64_t start = vm_now_us();
    com_putc(0x1F0);
    com_putc(0x00);
    com_putc(0xFF);
    ASSERT_EQ(peer.received, (std::vector<uint8_t>{0xF0, 0x00, 0xFF}));
    // Ten bit times at 115 200 baud apiece, one after the other.
    EXPECT_NEAR(static_cast<double>(peer.received_at[2] - start), 3 * 86.8, 2.0);

    EXPECT_EQ(com_getc(), -1);
    // Answered once the last byte is in: what came earlier would answer nothing.
    peer.reply({0xFF, 0x00, 0x7F}, peer.received_at[2]);
    delay_ms(1);
    // 0xFF must come back as 255, distinct from the -1 that means an empty ring.
    EXPECT_EQ(com_getc(), 0xFF);
    EXPECT_EQ(com_getc(), 0x00);
    EXPECT_EQ(com_getc(), 0x7F);
    EXPECT_EQ(com_getc(), -1);
    com_close();
}

TEST(ComPort, RingWrapsFlushesAndDropsOnOverflow)
{
    vm_start();
    reset_ring();
    ScriptedPeer peer(1);
    vm_attach_peer(1, &peer);
    ASSERT_EQ(com_open(1, 6, '-'), 0);

    std::vector<uint8_t> bytes(1024);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    peer.reply(bytes, vm_now_us());
    delay_ms(200);
    for (size_t i = 0; i < bytes.size(); ++i)
        ASSERT_EQ(com_getc(), bytes[i]) << i;
    EXPECT_EQ(receive_ring.write_index, 0);
    EXPECT_EQ(receive_ring.read_index, 0);
    EXPECT_EQ(receive_ring.count, 0);

    // 1030 bytes into an empty ring: the last six find it full and are dropped.
    std::vector<uint8_t> more(1030, 0x11);
    // The values mark places: 0x33 is the 1024th byte, the last that fits, and 0x22 marks the six
    // that must not appear. If new bytes replaced old ones, the reads below would find 0x22.
    for (size_t i = 1024; i < more.size(); ++i)
        more[i] = 0x22;
    more[1023] = 0x33;
    peer.reply(more, vm_now_us());
    delay_ms(200);
    EXPECT_EQ(receive_ring.count, 1024);
    for (int i = 0; i < 1023; ++i)
        ASSERT_EQ(com_getc(), 0x11);
    EXPECT_EQ(com_getc(), 0x33);
    EXPECT_EQ(com_getc(), -1);

    peer.reply({1, 2, 3}, vm_now_us());
    delay_ms(5);
    com_flush();
    EXPECT_EQ(com_getc(), -1);
    peer.reply({4, 5}, vm_now_us());
    delay_ms(5);
    EXPECT_EQ(com_getc(), 4);
    EXPECT_EQ(com_getc(), 5);

    // Bytes that reached the UART and the line but not yet the ring (held
    // here by keeping interrupts off) go with the flush as well.
    cpu_disable_interrupts();
    peer.reply({6, 7, 8}, vm_now_us());
    delay_ms(5);
    com_flush();
    EXPECT_EQ(com_getc(), -1);
    // The test does not enable interrupts itself, so the arrival of 9 shows that they are on again
    // after the flush.
    peer.reply({9}, vm_now_us());
    delay_ms(5);
    EXPECT_EQ(com_getc(), 9);
    EXPECT_EQ(com_getc(), -1);
    com_close();
}

// The handler stores only when the identification says received data.
int forced_iir = -1;
// Gives the row's value for 0x3FA, COM1's identification register, and -1 for other ports. The
// callback receives only the port, so the value comes from a variable outside it.
int answer_iir(uint16_t port)
{
    return port == 0x3FA ? forced_iir : -1;
}

// The low three bits decide: 0x04, 0xC4 and 0xCC all give 0x04 after & 0x07, while 0x01, 0x06 and
// 0x02 do not. The top bits of 0xC4 and 0xCC report the FIFOs, and 0xCC is the timeout form of
// received data.
TEST(ComIsr, StoresOnlyForReceivedDataIdentification)
{
    struct Row {
        int iir;
        bool stores;
    } rows[] = {{0x01, false}, {0x04, true}, {0xC4, true}, {0xCC, true}, {0x06, false}, {0x02, false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.iir);
        vm_start();
        reset_ring();
        ScriptedPeer peer(1);
        vm_attach_peer(1, &peer);
        ASSERT_EQ(com_open(1, 6, '-'), 0);
        peer.reply({0x42}, vm_now_us());
        forced_iir = row.iir;
        // Set after com_open and removed before com_close, so that both see the real register.
        vm_set_port_read_override(answer_iir);
        delay_ms(1);
        // The handler ran (with its end of interrupt) whatever the value said.
        EXPECT_EQ(receive_ring.count, row.stores ? 1 : 0);
        vm_set_port_read_override(nullptr);
        com_close();
    }
}

} // namespace
