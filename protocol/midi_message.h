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

// What a wait is for. A message that cannot be the reply awaited (another
// maker's, a universal one, a version reply without its versions, an
// identity reply without its device ID) is skipped, and the wait goes on
// within the same tries: it answers nothing.
enum AwaitedReply : uint8_t {
    AWAIT_ANY_MESSAGE,
    AWAIT_STATUS,      // offset 1 holds the maker's ID
    AWAIT_VERSIONS,    // the maker's ID, and offsets 5 to 14 before the F7
    AWAIT_RATE_CHANGE, // the maker's ID
    AWAIT_IDENTITY,    // offset 2 before the F7
};

void midi_send(int byte);
void midi_send_string(const uint8_t* byte_template);
void send_command(uint8_t code);
// reply_buffer, or nullptr
uint8_t* receive_message(int16_t tries, AwaitedReply awaited = AWAIT_ANY_MESSAGE);
int check_status();                      // 0 success; 1 failure, reason printed
// From the load's announcement on, every byte received, also those dropped
// unread, is looked at for a refusal (a short status reply of the maker's
// with a non-zero code). report_refusal prints the first one as
// check_status does and returns 1; 0 when none came.
void watch_refusals();
void end_refusal_watch();
int report_refusal();
void keyboard_poll();
