// Message framing and status replies.
#pragma once
#include <cstdint>
#include "protocol/wire_format.h"

constexpr int REPLY_BUFFER_SIZE = 32;
extern uint8_t reply_buffer[REPLY_BUFFER_SIZE]; // ReplyBuffer: newest message, 0xF0 at index 0

extern const uint8_t COMMAND_HEADER_TEMPLATE[];
extern const uint8_t IDENTITY_REQUEST_TEMPLATE[];
extern const uint8_t RATE_CHANGE_TAIL_TEMPLATE[];

void midi_send(int byte);
void midi_send_string(const uint8_t* byte_template);
void send_command(uint8_t code);
uint8_t* receive_message(int16_t tries); // reply_buffer, or nullptr
int check_status();                      // 0 success; 1 failure, reason printed
void keyboard_poll();
