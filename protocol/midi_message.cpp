#include "protocol/midi_message.h"

#include "platform/console.h"
#include "platform/delay.h"
#include "platform/keyboard.h"
#include "serial/com_port.h"

uint8_t reply_buffer[REPLY_BUFFER_SIZE];
int reply_end_offset;
bool reply_heard;

const uint8_t COMMAND_HEADER_TEMPLATE[] = {SYSEX_START, MAKER_ID, HEADER_BYTE_2, HEADER_BYTE_3, TEMPLATE_END};
const uint8_t IDENTITY_REQUEST_TEMPLATE[] = {SYSEX_START, 0x7E, 0x7F, 0x06, 0x01, SYSEX_END, TEMPLATE_END};
const uint8_t RATE_CHANGE_TAIL_TEMPLATE[] = {HEADER_BYTE_3, CMD_RATE_CHANGE, RATE_CHANGE_FIRST_VALUE, SYSEX_END,
                                             TEMPLATE_END};

namespace {

constexpr uint16_t FIRST_BYTE_WAIT_MS = 4;
constexpr uint16_t NEXT_BYTE_WAIT_MS = 2;
constexpr int16_t STATUS_TRIES = 800;
constexpr int STATUS_OFFSET = 5;
constexpr int MAKER_OFFSET = 1;
constexpr int LAST_VERSION_OFFSET = 14;
constexpr int DEVICE_ID_OFFSET = 2;
// A version reply, F0 42 3n 4C 40, ten version bytes and F7, is the
// longest of the instrument's replies; a status reply is shorter.
constexpr int VERSION_REPLY_BYTES = 16;

const char* const STATUS_TEXT[] = {
    "",
    "Format error occured!\n",
    "Checksum error occured!\n",
    "Time out error occured!\n",
    "Hardware error occured!\n",
};

} // namespace

// A waiting key is taken and dropped; kbd_hit is also where a Ctrl+C
// reaches the break handler, so every wait can be broken off.
void keyboard_poll()
{
    if (kbd_hit())
        kbd_read();
}

int reply_byte(int offset)
{
    if (offset < 0 || offset >= reply_end_offset || offset >= REPLY_BUFFER_SIZE)
        return -1;
    return reply_buffer[offset];
}

namespace {

bool can_be_reply(AwaitedReply awaited)
{
    switch (awaited) {
    case AWAIT_ANY_MESSAGE:
        return true;
    case AWAIT_STATUS:
    case AWAIT_RATE_CHANGE:
        return reply_byte(MAKER_OFFSET) == MAKER_ID;
    case AWAIT_VERSIONS:
        return reply_byte(MAKER_OFFSET) == MAKER_ID && reply_byte(LAST_VERSION_OFFSET) >= 0;
    case AWAIT_IDENTITY:
        return reply_byte(DEVICE_ID_OFFSET) >= 0;
    }
    return false;
}

} // namespace

void midi_send(int byte)
{
    com_putc(byte & 0xFF);
}

void midi_send_string(const uint8_t* byte_template)
{
    for (const uint8_t* p = byte_template; *p != TEMPLATE_END; ++p) {
        com_putc(*p);
        keyboard_poll();
    }
}

void send_command(uint8_t code)
{
    midi_send_string(COMMAND_HEADER_TEMPLATE);
    midi_send(code);
}

uint8_t* receive_message(int16_t tries, AwaitedReply awaited)
{
    reply_heard = false;
    // The synchronisation's tries, shared with every message skipped: a
    // skipped message's polls count against them too.
    int waiting = tries;
    for (;;) {
        // Synchronisation: wait, then take. A message is only ever
        // collected from its 0xF0, so the readers' offsets always count
        // from it; a last try that takes any other byte fails like an
        // empty one.
        reply_end_offset = 0;
        int byte;
        for (;;) {
            keyboard_poll();
            delay_ms(FIRST_BYTE_WAIT_MS);
            byte = com_getc();
            if (byte >= 0)
                reply_heard = true;
            if (com_refusal_code() != 0)
                return nullptr; // a refusal ends every wait (check_status)
            if (byte == SYSEX_START)
                break;
            if (--waiting <= 0)
                return nullptr;
        }

        // Collection: take, then wait. The 0xF0 is the first of the same
        // number of tries again. Bytes past the buffer's end are dropped
        // while collection goes on to the 0xF7.
        int remaining = tries;
        int index = 0;
        for (;;) {
            if (byte >= 0 && byte < MIDI_REALTIME_FIRST) {
                if (index < REPLY_BUFFER_SIZE)
                    reply_buffer[index] = static_cast<uint8_t>(byte);
                if (byte == SYSEX_END) {
                    reply_end_offset = index;
                    break;
                }
                ++index;
            }
            if (--remaining <= 0)
                return nullptr;
            byte = com_getc();
            if (com_refusal_code() != 0)
                return nullptr;
            keyboard_poll();
            delay_ms(NEXT_BYTE_WAIT_MS);
        }
        if (can_be_reply(awaited))
            return reply_buffer;
        waiting -= tries - remaining + 1;
        if (waiting <= 0)
            return nullptr;
    }
}

namespace {

void print_refusal(int code)
{
    con_printf("\nWooooops!!! ");
    if (code > STATUS_OK && code <= STATUS_HARDWARE_ERROR)
        con_printf("%s", STATUS_TEXT[code]);
    else
        con_printf("Undefined ID occured!\n");
}

} // namespace

void watch_refusals()
{
    com_watch_refusals(MAKER_ID, STATUS_OFFSET, VERSION_REPLY_BYTES);
}

void end_refusal_watch()
{
    com_end_refusal_watch();
}

int report_refusal()
{
    int code = com_refusal_code();
    if (code == 0)
        return 0;
    print_refusal(code);
    return 1;
}

int check_status()
{
    const uint8_t* reply = receive_message(STATUS_TRIES, AWAIT_STATUS);
    // A refusal that came anywhere (also among bytes dropped unread) is the
    // answer, whatever else was taken for one.
    if (report_refusal() != 0)
        return 1;
    if (reply == nullptr) {
        con_printf("\nReceive Time OUT\n");
        return 1;
    }
    // A reply that ended before its code has none: undefined, never success.
    int code = reply_byte(STATUS_OFFSET);
    if (code == STATUS_OK)
        return 0;
    print_refusal(code);
    return 1;
}
