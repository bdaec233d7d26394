// The BIOS data area. Only the COM port table (four words at 0x40:0) is
// modelled; reading the word of COMn probes the host device behind COMn:
// the standard address when it could be opened, 0 otherwise (the reason is
// printed on standard error). Every other word reads 0.
#pragma once
#include <cstdint>

uint16_t bios_peek_word(uint16_t segment, uint16_t offset);
