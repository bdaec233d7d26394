// The data transfer: the file in numbered, acknowledged 7-to-8 packed packets.
#pragma once
#include <cstdint>

struct DosFile;

extern uint8_t total_sum;
extern uint8_t packet_sum;

// Outside IPL mode the file's first byte, its ID, goes out as 0xFF: then
// id_byte_as_ff is true.
int transfer_file(DosFile* file, bool id_byte_as_ff);
void send_block_header(int16_t packet_number, int16_t encoded_length);
// id_byte_as_ff: this block starts the stream and its first byte goes out
// as 0xFF.
int send_data_block(DosFile* file, int16_t count, bool id_byte_as_ff);
void pack7_send(const uint8_t* bytes, int count);
void send_block_trailer();
int await_block_ack();
int16_t clock_centis();
