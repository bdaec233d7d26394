#include "sim/packet_decoder.h"

#include "protocol/wire_format.h"

int decode_7bit_pair(uint8_t low, uint8_t high)
{
    return (low & 0x7F) | ((high & 0x7F) << 7);
}

int unpack_group(const uint8_t* in, int in_count, uint8_t* out)
{
    int m = in_count - 1;
    if (m < 1 || m > 7)
        return -1;
    uint8_t high_bits = in[0];
    if (high_bits & 0x80)
        return -1;
    if (high_bits >> m)
        return -1;
    for (int k = 0; k < m; ++k) {
        uint8_t low = in[1 + k];
        if (low & 0x80)
            return -1;
        out[k] = static_cast<uint8_t>(low | (((high_bits >> k) & 1) << 7));
    }
    return m;
}

bool decode_data_block(const uint8_t* message, size_t size, DecodedBlock* out)
{
    *out = DecodedBlock{};
    if (size < 6 || message[0] != SYSEX_START || message[1] != MAKER_ID ||
        message[2] != HEADER_BYTE_2 || message[3] != HEADER_BYTE_3 || message[4] != CMD_DATA_BLOCK)
        return false;
    // Header, checksum and end byte: eleven bytes around the packed data.
    if (size < BLOCK_HEADER_BYTES + 2 || message[size - 1] != SYSEX_END)
        return true;
    for (size_t i = 5; i + 1 < size; ++i)
        if (message[i] & 0x80)
            return true;
    out->number = decode_7bit_pair(message[5], message[6]);
    out->declared_length = decode_7bit_pair(message[7], message[8]);
    out->packed_length = static_cast<int>(size) - BLOCK_HEADER_BYTES - 2;
    out->length_ok = out->declared_length == out->packed_length;

    const uint8_t* packed = message + BLOCK_HEADER_BYTES;
    unsigned sum = packed[out->packed_length];
    for (int i = 0; i < out->packed_length; ++i)
        sum += packed[i];
    out->checksum_ok = sum % 128 == 0;

    if (out->packed_length < 2 || out->packed_length > BLOCK_MAX_PACKED)
        return true;
    for (int at = 0; at < out->packed_length; at += 8) {
        int group = out->packed_length - at < 8 ? out->packed_length - at : 8;
        int got = unpack_group(packed + at, group, out->data + out->count);
        if (got < 0)
            return true;
        out->count += got;
    }
    out->format_ok = true;
    return true;
}

uint8_t block_verdict(const DecodedBlock& block)
{
    if (!block.format_ok || !block.length_ok)
        return STATUS_FORMAT_ERROR;
    if (!block.checksum_ok)
        return STATUS_CHECKSUM_ERROR;
    return STATUS_OK;
}
