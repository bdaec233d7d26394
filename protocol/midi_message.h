// Message framing and status replies.
#pragma once
#include <cstdint>
#include "protocol/wire_format.h"

constexpr int REPLY_BUFFER_SIZE = 32;
extern uint8_t reply_buffer[REPLY_BUFFER_SIZE]; // ReplyBuffer: newest message, 0xF0 at index 0
// The offset at which the newest message's 0xF7 was stored (or would have
// been, past the buffer's end). The buffer is never cleared, so what stands
// at or beyond this offset belongs to earlier messages.
extern int reply_end_offset;
// Whether the last receive_message took any byte at all, a message or not:
// an instrument whose reply was not found is told apart from silence.
extern bool reply_heard;

// The newest message's byte at offset, or -1 when the message ended before
// it: a short reply has no byte there, whatever the buffer still holds.
int reply_byte(int offset);

extern const uint8_t COMMAND_HEADER_TEMPLATE[];
extern const uint8_t IDENTITY_REQUEST_TEMPLATE[];
extern const uint8_t RATE_CHANGE_TAIL_TEMPLATE[];

void midi_send(int byte);
void midi_send_string(const uint8_t* byte_template);
void send_command(uint8_t code);
uint8_t* receive_message(int16_t tries); // reply_buffer, or nullptr
int check_status();                      // 0 success; 1 failure, reason printed
void keyboard_poll();
