// The master 8259A interrupt controller: the mask register, the in-service
// bits and the eight request lines. Only what the PC's BIOS leaves set up is
// modelled (vector base 8, non-specific end of interrupt).
#pragma once
#include <cstdint>

constexpr uint16_t PIC_COMMAND_PORT = 0x20;
constexpr uint16_t PIC_MASK_PORT = 0x21;
constexpr uint8_t PIC_NON_SPECIFIC_EOI = 0x20;
constexpr uint8_t PIC_VECTOR_BASE = 0x08;
// The BIOS unmasks the timer, keyboard, cascade and disk lines; the serial
// ports (IRQ 3 and 4) and the parallel ports (5, 7) stay masked.
constexpr uint8_t PIC_POWER_ON_MASK = 0xB8;

struct Pic8259 {
    uint8_t imr;
    uint8_t isr;   // in service: set at delivery, cleared by the end of interrupt
    uint8_t lines; // request lines as the devices drive them
};

void pic_reset(Pic8259& pic);
uint8_t pic_read(const Pic8259& pic, uint16_t port);
void pic_write(Pic8259& pic, uint16_t port, uint8_t value);
void pic_set_line(Pic8259& pic, int irq, bool high);
// The IRQ that may be delivered now (line high, unmasked, nothing in
// service), or -1. Lower numbers have priority.
int pic_deliverable(const Pic8259& pic, uint8_t skip);
void pic_start_service(Pic8259& pic, int irq);
