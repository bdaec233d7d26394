// The data transfer: the file in numbered, acknowledged 7-to-8 packed packets.
#pragma once
#include <cstdint>

struct DosFile;

extern uint8_t total_sum;
extern uint8_t packet_sum;
extern uint8_t first_byte_done;

int transfer_file(DosFile* file);
void send_block_header(int16_t packet_number, int16_t encoded_length);
int send_data_block(DosFile* file, int16_t count);
void pack7_send(const uint8_t* bytes, int count);
void send_block_trailer();
int await_block_ack();
int16_t clock_centis();
