// 8250 register offsets and bits, and the 8259A ports, as the driver uses them.
#pragma once
#include <cstdint>

constexpr uint16_t UART_RBR = 0; // receiver buffer (read) / transmitter holding (write)
constexpr uint16_t UART_THR = 0;
constexpr uint16_t UART_DLL = 0; // divisor latch low byte while LCR bit 7 is set
constexpr uint16_t UART_IER = 1;
constexpr uint16_t UART_DLM = 1; // divisor latch high byte while LCR bit 7 is set
constexpr uint16_t UART_IIR = 2;
constexpr uint16_t UART_LCR = 3;
constexpr uint16_t UART_MCR = 4;
constexpr uint16_t UART_LSR = 5;

constexpr uint8_t UART_IER_RDI = 0x01;      // received-data interrupt
constexpr uint8_t UART_IIR_ID_MASK = 0x07;
constexpr uint8_t UART_IIR_RDI = 0x04;      // received data available
constexpr uint8_t UART_LCR_DLAB = 0x80;
constexpr uint8_t UART_MCR_DTR_RTS_OUT2 = 0x0B;
constexpr uint8_t UART_MCR_DROP_DTR_RTS_OUT2 = 0xF4;
constexpr uint8_t UART_LSR_DR = 0x01;
constexpr uint8_t UART_LSR_THRE = 0x20;

constexpr uint16_t PIC_COMMAND = 0x20;
constexpr uint16_t PIC_MASK = 0x21;
constexpr uint8_t PIC_EOI = 0x20;

constexpr uint16_t BIOS_DATA_SEGMENT = 0x40;

constexpr uint8_t VECTOR_IRQ3 = 0x0B;
constexpr uint8_t VECTOR_IRQ4 = 0x0C;
