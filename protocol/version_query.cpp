#include "protocol/version_query.h"

#include <cstdio>

#include "pc/machine.h"
#include "platform/console.h"
#include "platform/delay.h"
#include "platform/exit.h"
#include "protocol/midi_message.h"
#include "serial/com_port.h"
#include "settings/run_settings.h"

namespace {

constexpr int16_t VERSION_TRIES = 100;
constexpr int16_t HANDSHAKE_TRIES = 1000;
constexpr int VERSION_OFFSET = 5;
constexpr int DEVICE_ID_OFFSET = 2;
constexpr uint16_t RATE_SETTLE_MS = 1800;
constexpr uint8_t RATE_INDEX_57600 = 3;

[[noreturn]] void communication_error()
{
    con_printf("\nCommunication Error\n");
    exit_program(1);
}

// A rate-change reply is judged by offsets 4 to 6 alone; one that ended
// before them acknowledged nothing.
bool rate_change_accepted(const uint8_t* reply)
{
    if (reply == nullptr)
        return false;
    for (int k = 0; k < 3; ++k)
        if (reply_byte(RATE_CHANGE_ACK_OFFSET + k) != RATE_CHANGE_ACK_BYTES[k])
            return false;
    return true;
}

} // namespace

void report_no_reply(int com)
{
    char device[1024];
    machine_describe_line(com, device, sizeof device);
    char line[1600];
    char advice[300];
    int length = 0;
    if (machine_port_choice_advice(com, advice, sizeof advice)) {
        length = snprintf(line, sizeof line, "dumputil: no reply on COM%d (%s). %s\n", com, device, advice);
    } else {
        // Where not every program could be looked at, one of them may hold
        // the line and take the replies.
        const char* other_reader = machine_line_holders_unseen(com)
                                       ? " Another program may be reading the line (not every program could be "
                                         "looked at); or set"
                                       : " Set";
        length = snprintf(line, sizeof line,
                          "dumputil: no reply on COM%d (%s).%s DUMPUTIL_COM%d to the instrument's port; "
                          "dumputil-ports lists them.\n",
                          com, device, other_reader, com);
    }
    if (length < 0)
        return;
    size_t size = static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1;
    machine_write_error(line, size);
}

int16_t query_versions(DeviceVersions* versions, bool* unheard)
{
    // Every request starts on an empty line: the instrument answers only
    // after the request's F7, so whatever is waiting now (a duplicate, a
    // late reply to an earlier request) can only be taken for a wrong answer.
    com_flush();
    send_command(CMD_VERSION_REQUEST);
    midi_send(SYSEX_END);
    const uint8_t* reply = receive_message(VERSION_TRIES, AWAIT_VERSIONS);
    if (unheard != nullptr)
        *unheard = !reply_heard;
    if (reply == nullptr)
        return 1;
    for (int k = 0; k < DATA_KIND_COUNT; ++k) {
        // Minor byte first on the wire.
        int16_t word = static_cast<int16_t>(reply[VERSION_OFFSET + 2 * k] | (reply[VERSION_OFFSET + 2 * k + 1] << 8));
        versions->words[k] = word;
        con_printf("\n %s ver.=", DATA_KIND_TEXT[k]);
        if (word == 0)
            con_printf("--.--");
        else
            con_printf("%02d.%02d", word >> 8, word & 0x7F);
        if (k == file_info.kind)
            con_printf(" <<");
    }
    return 0;
}

void switch_link_rate(bool versions_unheard)
{
    com_flush();
    midi_send_string(IDENTITY_REQUEST_TEMPLATE);
    const uint8_t* reply = receive_message(HANDSHAKE_TRIES, AWAIT_IDENTITY);
    if (reply == nullptr) {
        // Not a byte back to the version query nor to this request: most
        // likely nothing listens on this port at all. A line that went away
        // was the right one.
        if (versions_unheard && !reply_heard && !com_line_lost())
            report_no_reply(run_settings.port);
        communication_error();
    }
    uint8_t channel_byte = static_cast<uint8_t>(CHANNEL_BYTE_BASE | (reply[DEVICE_ID_OFFSET] & 0x0F));

    com_flush();
    midi_send(SYSEX_START);
    midi_send(MAKER_ID);
    midi_send(channel_byte);
    midi_send_string(RATE_CHANGE_TAIL_TEMPLATE);
    if (!rate_change_accepted(receive_message(HANDSHAKE_TRIES, AWAIT_RATE_CHANGE)))
        communication_error();

    // No value of its own exists for 28 800 or 115 200 baud.
    uint8_t rate_value = run_settings.rate_index == RATE_INDEX_57600 ? RATE_VALUE_57600 : RATE_VALUE_DEFAULT;
    com_flush();
    midi_send(SYSEX_START);
    midi_send(MAKER_ID);
    midi_send(channel_byte);
    midi_send(HEADER_BYTE_3);
    midi_send(CMD_RATE_CHANGE);
    midi_send(rate_value);
    midi_send(SYSEX_END);
    if (!rate_change_accepted(receive_message(HANDSHAKE_TRIES, AWAIT_RATE_CHANGE)))
        communication_error();

    delay_ms(RATE_SETTLE_MS);
}

void prepare_load(int8_t kind)
{
    com_flush();
    watch_refusals();
    send_command(CMD_PREPARE_LOAD);
    midi_send(kind);
    midi_send(SYSEX_END);
    if (check_status() != 0)
        exit_program(1);
}
