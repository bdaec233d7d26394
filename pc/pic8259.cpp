#include "pc/pic8259.h"

void pic_reset(Pic8259& pic)
{
    pic = Pic8259{};
    pic.imr = PIC_POWER_ON_MASK;
}

uint8_t pic_read(const Pic8259& pic, uint16_t port)
{
    return port == PIC_MASK_PORT ? pic.imr : 0;
}

void pic_write(Pic8259& pic, uint16_t port, uint8_t value)
{
    if (port == PIC_MASK_PORT) {
        pic.imr = value;
        return;
    }
    if (value == PIC_NON_SPECIFIC_EOI && pic.isr != 0)
        pic.isr &= static_cast<uint8_t>(pic.isr - 1); // clears the lowest set bit: the highest priority
}

void pic_set_line(Pic8259& pic, int irq, bool high)
{
    uint8_t bit = static_cast<uint8_t>(1u << irq);
    if (high)
        pic.lines |= bit;
    else
        pic.lines &= static_cast<uint8_t>(~bit);
}

int pic_deliverable(const Pic8259& pic, uint8_t skip)
{
    // Interrupts do not nest here: the next one waits for the previous
    // one's end of interrupt, whatever its priority.
    if (pic.isr != 0)
        return -1;
    uint8_t ready = pic.lines & static_cast<uint8_t>(~pic.imr) & static_cast<uint8_t>(~skip);
    for (int irq = 0; irq < 8; ++irq)
        if (ready & (1u << irq))
            return irq;
    return -1;
}

void pic_start_service(Pic8259& pic, int irq)
{
    pic.isr |= static_cast<uint8_t>(1u << irq);
}
