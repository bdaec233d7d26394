// A small stand-in for the COM driver in the machine's own tests: opens and
// closes a port through port I/O the way the driver does, and a receive
// handler that keeps every byte with the time it was read.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pc/bios_data_area.h"
#include "pc/interrupts.h"
#include "pc/io_ports.h"
#include "pc/machine.h"

inline uint16_t line_base(int com)
{
    constexpr uint16_t BASE[5] = {0, 0x3F8, 0x2F8, 0x3E8, 0x2E8};
    return BASE[com];
}

inline bool line_uses_irq3(int com)
{
    return com == 2 || com == 4;
}

struct ReceivedBytes {
    uint8_t bytes[4096];
    int64_t at_us[4096];
    size_t count;
    int calls;
};
inline ReceivedBytes received;
inline uint16_t handler_base = 0x3F8;

inline void receive_handler()
{
    ++received.calls;
    if ((port_in(handler_base + 2) & 0x07) == 0x04) {
        do {
            uint8_t byte = port_in(handler_base);
            if (received.count < sizeof received.bytes) {
                received.bytes[received.count] = byte;
                received.at_us[received.count] = machine_now_us();
                ++received.count;
            }
        } while (port_in(handler_base + 5) & 0x01);
    }
    port_out(0x20, 0x20);
}

// Probes, then programs the UART and the 8259A with interrupts off. false
// when the BIOS word is 0.
inline bool open_line(int com, uint16_t divisor, uint8_t line_control, InterruptHandler handler = receive_handler)
{
    uint16_t base = bios_peek_word(0x40, static_cast<uint16_t>(2 * (com - 1)));
    if (base == 0)
        return false;
    handler_base = base;
    received = ReceivedBytes{};
    cpu_disable_interrupts();
    dos_set_vector(line_uses_irq3(com) ? 0x0B : 0x0C, handler);
    port_out(base + 4, port_in(base + 4) | 0x0B);
    port_out(base + 1, 0x01);
    uint8_t bit = line_uses_irq3(com) ? 0x08 : 0x10;
    port_out(0x21, port_in(0x21) & static_cast<uint8_t>(~bit));
    port_out(base + 3, 0x80);
    port_out(base, static_cast<uint8_t>(divisor));
    port_out(base + 1, static_cast<uint8_t>(divisor >> 8));
    port_out(base + 3, line_control);
    cpu_enable_interrupts();
    return true;
}

inline void close_line(int com)
{
    uint16_t base = line_base(com);
    uint8_t bit = line_uses_irq3(com) ? 0x08 : 0x10;
    cpu_disable_interrupts();
    port_out(0x21, port_in(0x21) | bit);
    port_out(base + 1, port_in(base + 1) & 0xFE);
    port_out(base + 4, port_in(base + 4) & 0xF4);
    cpu_enable_interrupts();
}

// As the driver sends: waits for the holding register, then writes.
inline void send_byte(int com, uint8_t byte)
{
    uint16_t base = line_base(com);
    while ((port_in(base + 5) & 0x20) == 0) {
    }
    port_out(base, byte);
}
