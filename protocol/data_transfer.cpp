#include "protocol/data_transfer.h"

#include "datafile/file_header.h"
#include "pc/interrupt_flag.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/delay.h"
#include "platform/files.h"
#include "protocol/midi_message.h"
#include "serial/com_port.h"
#include "settings/run_settings.h"

uint8_t total_sum;
uint8_t packet_sum;

namespace {

constexpr int GROUP_BYTES = 7;
constexpr uint16_t PRE_PACKET_WAIT_MS = 10;
constexpr int16_t CENTIS_PER_WRAP = 25600; // the stamp repeats every 256 seconds
// After the last packet's success the line is listened to for twice the
// time that success took, within these bounds: the least a refusal that
// follows a stale success needs to arrive, and the status wait's own
// shortest time-out.
constexpr uint32_t LAST_ANSWER_LEAST_MS = 500;
constexpr uint32_t LAST_ANSWER_MOST_MS = 3200;
constexpr uint16_t LISTEN_STEP_MS = 2;

// When the last status reply was awaited and came, in milliseconds on the
// time of day's clock.
uint32_t ack_awaited_ms;
uint32_t ack_came_ms;

int16_t encoded_length(int16_t count)
{
    return static_cast<int16_t>(count + (count + 6) / GROUP_BYTES);
}

uint32_t clock_ms()
{
    uint32_t seconds;
    uint16_t millis;
    clock_now(&seconds, &millis);
    return seconds * 1000u + millis;
}

// A status reply carries no packet number: the success taken for the last
// packet's answer may be an earlier packet's late copy, and its own answer
// still to come. Whatever comes meanwhile is taken and dropped; a refusal
// among it fails the load, a further success says nothing new.
int listen_after_last_answer()
{
    uint32_t took = ack_came_ms - ack_awaited_ms;
    uint32_t window = took > LAST_ANSWER_MOST_MS / 2 ? LAST_ANSWER_MOST_MS : 2 * took;
    if (window < LAST_ANSWER_LEAST_MS)
        window = LAST_ANSWER_LEAST_MS;
    for (;;) {
        while (com_getc() >= 0) {
        }
        if (report_refusal() != 0)
            return 1;
        if (clock_ms() - ack_came_ms >= window)
            return 0;
        keyboard_poll();
        delay_ms(LISTEN_STEP_MS);
    }
}

} // namespace

int16_t clock_centis()
{
    uint32_t seconds;
    uint16_t millis;
    clock_now(&seconds, &millis);
    int8_t low = static_cast<int8_t>(seconds & 0xFF);
    return static_cast<int16_t>(low * 100 + millis / 10);
}

void send_block_header(int16_t packet_number, int16_t length)
{
    send_command(CMD_DATA_BLOCK);
    midi_send(packet_number & 0x7F);
    midi_send(packet_number >> 7);
    midi_send(length & 0x7F);
    midi_send(length >> 7);
}

void pack7_send(const uint8_t* bytes, int count)
{
    uint8_t group[GROUP_BYTES] = {};
    for (int k = 0; k < count; ++k)
        group[k] = bytes[k];
    uint8_t high_bits = 0;
    for (int k = 0; k < GROUP_BYTES; ++k) {
        if (group[k] & 0x80)
            high_bits = static_cast<uint8_t>(high_bits | (1 << k));
        group[k] &= 0x7F;
    }
    midi_send(high_bits);
    packet_sum = static_cast<uint8_t>(packet_sum + high_bits);
    for (int k = 0; k < count; ++k) {
        midi_send(group[k]);
        packet_sum = static_cast<uint8_t>(packet_sum + group[k]);
    }
}

int send_data_block(DosFile* file, int16_t count, bool id_byte_as_ff)
{
    uint8_t group[GROUP_BYTES];
    int filled = 0;
    packet_sum = 0;
    for (int i = 0; i < count; ++i) {
        int value = file_getc(file);
        if (id_byte_as_ff && i == 0)
            value = 0xFF; // the instrument takes the ID byte as 0xFF outside IPL mode
        uint8_t byte;
        if (value < 0) {
            total_sum = static_cast<uint8_t>(~total_sum);
            if (run_settings.flags & OPT_IPL)
                total_sum = static_cast<uint8_t>(total_sum + 1);
            byte = total_sum;
        } else {
            total_sum = static_cast<uint8_t>(total_sum + value);
            byte = static_cast<uint8_t>(value);
        }

        group[filled++] = byte;
        if (filled == GROUP_BYTES) {
            pack7_send(group, filled);
            delay_ms(run_settings.wait_ms);
            filled = 0;
        }
        if (value < 0)
            break;
    }
    if (file_error(file)) {
        con_printf("Read error occured.\n");
        return 1;
    }
    if (filled > 0)
        pack7_send(group, filled); // a packet's last, short group: no wait after it
    return 0;
}

void send_block_trailer()
{
    packet_sum = static_cast<uint8_t>(-packet_sum);
    midi_send(packet_sum & 0x7F);
    midi_send(SYSEX_END);
}

int await_block_ack()
{
    int16_t t0 = clock_centis();
    ack_awaited_ms = clock_ms();
    if (check_status() != 0)
        return 1;
    int16_t t1 = clock_centis();
    ack_came_ms = clock_ms();
    if (run_settings.wait_given) {
        // A reply that spans the stamp's wrap is still a few centiseconds.
        int centis = t1 - t0;
        if (centis < 0)
            centis += CENTIS_PER_WRAP;
        int16_t pause = static_cast<int16_t>(centis * 20 + 10);
        con_printf("\t(wait=%4d[ms])", pause);
        delay_ms(static_cast<uint16_t>(pause));
    }
    return 0;
}

int transfer_file(DosFile* file, bool id_byte_as_ff)
{
    if (check_file_length(file) != 0)
        return 1;
    uint32_t remaining = file_info.declared_size;
    int16_t packet_number = static_cast<int16_t>((remaining + PACKET_STREAM_BYTES - 1) / PACKET_STREAM_BYTES);
    total_sum = 0;
    con_printf("\n");
    while (remaining != 0) {
        int16_t count = static_cast<int16_t>(remaining < PACKET_STREAM_BYTES ? remaining : PACKET_STREAM_BYTES);
        remaining -= static_cast<uint32_t>(count);
        --packet_number;
        cpu_disable_interrupts();
        con_printf("\rTransmit packet= %3d", packet_number);
        cpu_enable_interrupts();
        delay_ms(PRE_PACKET_WAIT_MS);
        // A status reply that came twice must not acknowledge this packet;
        // a refusal among what is flushed fails the load.
        com_flush();
        if (report_refusal() != 0)
            return 1;
        send_block_header(packet_number, encoded_length(count));
        if (send_data_block(file, count, id_byte_as_ff) != 0)
            return 1;
        id_byte_as_ff = false;
        send_block_trailer();
        if (await_block_ack() != 0)
            return 1;
    }
    if (listen_after_last_answer() != 0)
        return 1;
    end_refusal_watch();
    con_printf("\nTotal Check Sum= %02Xh", total_sum);
    return 0;
}
