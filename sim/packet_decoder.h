// Decoding of the data block message, the instrument's side of the packet
// transfer. Written on its own, from the wire layout, so that a fault in the
// program's encoder cannot be hidden by the same fault here.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int BLOCK_HEADER_BYTES = 9;  // F0 42 23 4C 04, number 7+7, length 7+7
constexpr int BLOCK_MAX_PACKED = 1171; // 1024 bytes in groups of seven, one high-bit byte each

struct DecodedBlock {
    int number = -1;          // packet number, low seven bits first
    int declared_length = 0;  // encoded length as the message states it
    int packed_length = 0;    // packed bytes actually between the length and the checksum
    uint8_t data[1024] = {};
    int count = 0;            // stream bytes recovered
    bool format_ok = false;   // framing, 7-bit bytes, group structure, size
    bool length_ok = false;   // declared length matches the packed bytes
    bool checksum_ok = false; // packed bytes plus checksum byte are a multiple of 128
};

// A number cut into two seven-bit pieces, low piece first.
int decode_7bit_pair(uint8_t low, uint8_t high);

// One group: the high-bit byte, then 1 to 7 bytes with bit 7 cleared.
// Writes the stream bytes to out and returns their count, or -1 when the
// group is malformed (no data byte, more than seven, a byte of 0x80 or more,
// or a high bit set for a byte that is not there).
int unpack_group(const uint8_t* in, int in_count, uint8_t* out);

// True when message (F0 .. F7) is a data block by its header; out then holds
// what could be decoded and the verdicts.
bool decode_data_block(const uint8_t* message, size_t size, DecodedBlock* out);

// The status code the instrument answers a decoded block with, before the
// sequence and total checks: 0 good, 0x01 format fault, 0x02 checksum fault.
uint8_t block_verdict(const DecodedBlock& block);
