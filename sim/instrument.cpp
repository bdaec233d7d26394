#include "sim/instrument.h"

#include "protocol/wire_format.h"
#include "sim/packet_decoder.h"

namespace {

// A message longer than any the host sends is dropped as line garbage.
constexpr size_t MAX_MESSAGE_BYTES = BLOCK_HEADER_BYTES + BLOCK_MAX_PACKED + 2 + 64;

constexpr uint8_t IDENTITY_ALL_DEVICES = 0x7F;

const uint8_t REALTIME_BYTES[] = {0xF8, 0xFA, 0xFB, 0xFC, 0xFE, 0xFF};
// Never 0xF0, so the host has to skip them to find the reply.
const uint8_t NOISE_BYTES[] = {0x55, 0x00, 0x7F, 0xF7, 0x23, 0x0E, 0x41};
// Messages that are not this instrument's, each long enough to be read as
// a version reply and with 00 where a status reply holds its code: another
// maker's, and a universal real-time message.
const uint8_t FOREIGN_MESSAGES[][16] = {
    {SYSEX_START, 0x43, 0x30, HEADER_BYTE_3, REPLY_STATUS, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, SYSEX_END},
    {SYSEX_START, 0x7F, 0x7F, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, SYSEX_END},
};

uint8_t channel_byte(const Instrument& in)
{
    return static_cast<uint8_t>(CHANNEL_BYTE_BASE | in.config.channel);
}

bool answering(Instrument& in)
{
    // Every request counts, also one that goes unanswered for another reason.
    bool still_busy = in.requests_heard++ < in.config.silent_first;
    if (in.config.silent) {
        in.faults_fired |= FAULT_SILENT;
        return false;
    }
    if (in.config.silent_at_rate != 0 && in.rate == in.config.silent_at_rate) {
        in.faults_fired |= FAULT_SILENT_AT_RATE;
        return false;
    }
    if (still_busy) {
        in.faults_fired |= FAULT_SILENT_FIRST;
        return false;
    }
    return true;
}

void set_rate(Instrument& in, uint32_t rate)
{
    in.rate = rate;
    if (in.rates_used.empty() || in.rates_used.back() != rate)
        in.rates_used.push_back(rate);
}

// splitmix64: a small generator whose sequence is the same on every host
// and library, so that a seed names a run.
uint64_t next_random(uint64_t& state)
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// A whole number of milliseconds from 0 to n, each equally likely: draws in
// the uneven tail above the last full multiple of n + 1 are drawn again.
int draw_ms(Instrument& in, int n)
{
    const uint64_t range = static_cast<uint64_t>(n) + 1;
    const uint64_t limit = UINT64_MAX - UINT64_MAX % range;
    uint64_t x;
    do
        x = next_random(in.jitter_state);
    while (x >= limit);
    return static_cast<int>(x % range);
}

// Queues one reply, shaped by the reply faults; returns its start time.
// A cut reply is not padded, which would put a code back at offset 5.
int64_t queue_reply(Instrument& in, std::vector<uint8_t> core, int64_t at_us, uint32_t rate_after = 0,
                    bool cut = false, bool identity = false)
{
    const InstrumentConfig& c = in.config;
    if (c.long_replies && !cut)
        while (core.size() < static_cast<size_t>(LONG_REPLY_BYTES))
            core.insert(core.end() - 1, 0x00);
    std::vector<uint8_t> shaped;
    for (size_t i = 0; i < core.size(); ++i) {
        shaped.push_back(core[i]);
        if (c.realtime_in_replies && i + 1 < core.size())
            shaped.push_back(REALTIME_BYTES[i % sizeof REALTIME_BYTES]);
    }
    InstrumentReply reply;
    for (int i = 0; i < c.noise_bytes; ++i)
        reply.bytes.push_back(NOISE_BYTES[i % sizeof NOISE_BYTES]);
    // Not before the identity reply: that one is no maker's own message, and
    // any message could stand for it.
    if (c.foreign_messages && !identity) {
        for (const uint8_t(&message)[16] : FOREIGN_MESSAGES)
            reply.bytes.insert(reply.bytes.end(), message, message + sizeof message);
        in.faults_fired |= FAULT_FOREIGN_MESSAGES;
    }
    // The copy starts right after the original's F7, with no noise between.
    for (int copy = 0; copy < (c.double_replies ? 2 : 1); ++copy)
        reply.bytes.insert(reply.bytes.end(), shaped.begin(), shaped.end());
    if (c.long_replies || c.realtime_in_replies || c.noise_bytes > 0 || c.reply_delay_ms > 0)
        in.faults_fired |= FAULT_REPLY_SHAPE;
    if (c.double_replies)
        in.faults_fired |= FAULT_DOUBLE_REPLIES;
    int64_t extra_ms = c.reply_delay_ms;
    if (c.reply_jitter_ms > 0) {
        extra_ms += draw_ms(in, c.reply_jitter_ms);
        in.faults_fired |= FAULT_REPLY_JITTER;
    }
    reply.at_us = at_us + extra_ms * 1000;
    reply.rate_after = rate_after;
    in.outbox.push_back(reply);
    return reply.at_us;
}

// A cut status reply loses its reply code and status code on the line:
// F0 42 3n 4C F7, its F7 at offset 4.
int64_t queue_status(Instrument& in, uint8_t code, int64_t end_us, bool cut = false)
{
    std::vector<uint8_t> bytes = {SYSEX_START, MAKER_ID, channel_byte(in), HEADER_BYTE_3};
    if (!cut) {
        bytes.push_back(REPLY_STATUS);
        bytes.push_back(code);
    }
    bytes.push_back(SYSEX_END);
    int64_t at_us = queue_reply(in, bytes, end_us + static_cast<int64_t>(in.config.ack_ms) * 1000, 0, cut);
    // A copy that comes late, while the host sends its next request.
    if (in.config.late_copy_ms >= 0) {
        InstrumentReply copy = in.outbox.back();
        copy.at_us = at_us + static_cast<int64_t>(in.config.late_copy_ms) * 1000;
        in.outbox.push_back(copy);
        in.faults_fired |= FAULT_LATE_COPY;
    }
    return at_us;
}

void answer_versions(Instrument& in, int64_t end_us)
{
    std::vector<uint8_t> bytes = {SYSEX_START, MAKER_ID, channel_byte(in), HEADER_BYTE_3, REPLY_VERSIONS};
    if (in.config.cut_versions) {
        bytes.push_back(SYSEX_END);
        in.faults_fired |= FAULT_CUT_VERSIONS;
        queue_reply(in, bytes, end_us + REPLY_LATENCY_US, 0, true);
        return;
    }
    for (uint16_t word : in.config.versions) {
        bytes.push_back(static_cast<uint8_t>(word & 0x7F));
        bytes.push_back(static_cast<uint8_t>((word >> 8) & 0x7F));
    }
    bytes.push_back(SYSEX_END);
    queue_reply(in, bytes, end_us + REPLY_LATENCY_US);
}

void answer_identity(Instrument& in, int64_t end_us)
{
    if (in.config.cut_identity) {
        in.faults_fired |= FAULT_CUT_IDENTITY;
        queue_reply(in, {SYSEX_START, SYSEX_END}, end_us + REPLY_LATENCY_US, 0, true, true);
        return;
    }
    uint16_t system = in.config.versions[0];
    std::vector<uint8_t> bytes = {SYSEX_START, 0x7E, in.config.channel, 0x06, 0x02, MAKER_ID,
                                  IDENTITY_FAMILY, 0x00, IDENTITY_MEMBER, 0x00,
                                  static_cast<uint8_t>(system & 0x7F),
                                  static_cast<uint8_t>((system >> 8) & 0x7F), 0x00, 0x00, SYSEX_END};
    queue_reply(in, bytes, end_us + REPLY_LATENCY_US, 0, false, true);
}

void answer_rate_change(Instrument& in, uint8_t value, int64_t end_us)
{
    uint32_t new_rate = 0;
    if (value == RATE_CHANGE_FIRST_VALUE) {
        in.rate_change_armed = true;
    } else if (in.rate_change_armed) {
        in.rate_change_armed = false;
        if (value == RATE_VALUE_57600)
            new_rate = 57600;
        else if (value == RATE_VALUE_DEFAULT && in.config.zero_value_rate != 0)
            new_rate = in.config.zero_value_rate;
        else if (value == RATE_VALUE_DEFAULT)
            in.follow_pending = true;
    }
    const uint8_t* ack = RATE_CHANGE_ACK_BYTES;
    std::vector<uint8_t> bytes = {SYSEX_START, MAKER_ID, channel_byte(in), HEADER_BYTE_3,
                                  ack[0],      ack[1],   ack[2],           SYSEX_END};
    queue_reply(in, bytes, end_us + REPLY_LATENCY_US, new_rate);
    // The reply still goes out at the old rate; what the host sends next is
    // heard at the new one.
    if (new_rate != 0)
        set_rate(in, new_rate);
}

void start_load(Instrument& in, bool prepared, int kind)
{
    in.load_active = true;
    in.prepared = prepared;
    in.prepared_kind = kind;
    in.expected_number = -1;
    in.stream.clear();
    in.load_ended = false;
    in.load_intact = false;
    in.total_verdict = -1;
    in.load_wire_bytes = 0;
    in.load_first_us = -1;
    in.load_end_us = -1;
}

void answer_prepare(Instrument& in, const std::vector<uint8_t>& m, int64_t end_us)
{
    uint8_t kind = m[5];
    uint8_t code = kind <= 4 ? STATUS_OK : STATUS_FORMAT_ERROR;
    if (in.config.prepare_status != 0) {
        code = static_cast<uint8_t>(in.config.prepare_status);
        in.faults_fired |= FAULT_PREPARE_STATUS;
    }
    if (code == STATUS_OK)
        start_load(in, true, kind);
    else
        in.load_active = false;
    queue_status(in, code, end_us);
}

uint8_t total_of(const std::vector<uint8_t>& stream)
{
    unsigned sum = 0;
    for (uint8_t b : stream)
        sum += b;
    return static_cast<uint8_t>(sum);
}

void answer_block(Instrument& in, const MessageRecord& m)
{
    DecodedBlock block;
    decode_data_block(m.bytes.data(), m.bytes.size(), &block);
    // Without a preparation the first block opens a load; after a load has
    // ended, blocks belong to it until the next preparation.
    if (!in.load_active && !in.load_ended)
        start_load(in, false, -1);
    bool in_load = in.load_active;
    if (in_load) {
        if (in.load_first_us < 0)
            in.load_first_us = m.first_us;
        in.load_end_us = m.end_us;
        in.load_wire_bytes += m.bytes.size();
    }

    PacketRecord p;
    p.number = block.number;
    p.stream_bytes = block.count;
    p.encoded_length = block.declared_length;
    p.checksum_ok = block.checksum_ok;
    p.first_us = m.first_us;
    p.end_us = m.end_us;

    uint8_t code = block_verdict(block);
    bool in_sequence = in_load && (in.expected_number < 0 || block.number == in.expected_number);
    // Every packet but the last carries a full 1024 bytes.
    bool full_or_last = block.number == 0 || block.count == PACKET_STREAM_BYTES;
    if (code == STATUS_OK && (!in_sequence || !full_or_last))
        code = STATUS_FORMAT_ERROR;
    if (code == STATUS_OK) {
        in.stream.insert(in.stream.end(), block.data, block.data + block.count);
        in.expected_number = block.number - 1;
        if (block.number == 0) {
            uint8_t want = in.config.ipl ? 0x00 : 0xFF;
            in.total_verdict = total_of(in.stream) == want ? 1 : 0;
            if (in.total_verdict == 0)
                code = STATUS_CHECKSUM_ERROR;
        }
    }
    if (block.number == in.config.status_packet) {
        code = static_cast<uint8_t>(in.config.status_code);
        in.faults_fired |= FAULT_PACKET_STATUS;
    }
    p.status = code;
    bool dropped = block.number == in.config.drop_reply_packet;
    // The host cannot learn the verdict from a cut reply, so the load
    // cannot go on from it, whatever the verdict was.
    bool cut = !dropped && block.number == in.config.cut_status_packet;
    if (in_load && (code != STATUS_OK || block.number == 0 || cut)) {
        in.load_ended = true;
        in.load_active = false;
        in.load_intact = code == STATUS_OK && in.total_verdict == 1 && !cut;
    }
    if (dropped) {
        in.faults_fired |= FAULT_DROP_REPLY;
    } else {
        p.reply_us = queue_status(in, code, m.end_us, cut);
        p.reply_cut = cut;
        if (cut)
            in.faults_fired |= FAULT_CUT_STATUS;
        if (block.number == 0 && in.config.hangup_after_ms >= 0)
            in.hangup_at_us = p.reply_us + static_cast<int64_t>(in.config.hangup_after_ms) * 1000;
    }
    in.packets.push_back(p);
}

MessageKind classify(const Instrument& in, const std::vector<uint8_t>& m)
{
    size_t n = m.size();
    if (n >= 6 && m[1] == MAKER_ID && m[2] == HEADER_BYTE_2 && m[3] == HEADER_BYTE_3) {
        switch (m[4]) {
        case CMD_VERSION_REQUEST: return n == 6 ? MSG_VERSION_REQUEST : MSG_OTHER;
        case CMD_PREPARE_LOAD: return n == 7 ? MSG_PREPARE_LOAD : MSG_OTHER;
        case CMD_DATA_BLOCK: return MSG_DATA_BLOCK;
        case CMD_RESTART: return n == 6 ? MSG_RESTART : MSG_OTHER;
        case CMD_FACTORY: return n == 6 ? MSG_FACTORY : MSG_OTHER;
        default: return MSG_OTHER;
        }
    }
    if (n == 6 && m[1] == 0x7E && m[3] == 0x06 && m[4] == 0x01 &&
        (m[2] == IDENTITY_ALL_DEVICES || m[2] == in.config.channel))
        return MSG_IDENTITY_REQUEST;
    // Rate changes are addressed to one channel; another's are not ours.
    if (n == 7 && m[1] == MAKER_ID && m[2] == channel_byte(in) && m[3] == HEADER_BYTE_3 &&
        m[4] == CMD_RATE_CHANGE)
        return MSG_RATE_CHANGE;
    return MSG_OTHER;
}

// The whole command has come: the line closes at once.
void hang_up_after_command(Instrument& in, int64_t end_us)
{
    if (!in.config.hangup_after_restart)
        return;
    in.hangup_at_us = end_us;
    in.faults_fired |= FAULT_HANGUP_AFTER_RESTART;
}

void handle_message(Instrument& in, int64_t end_us)
{
    MessageRecord record;
    record.bytes = in.current;
    record.first_us = in.current_first_us;
    record.end_us = end_us;
    record.rate = in.rate;
    record.kind = classify(in, record.bytes);
    in.collecting = false;
    in.current.clear();

    bool reply_expected = record.kind != MSG_OTHER && record.kind != MSG_RESTART &&
                          record.kind != MSG_FACTORY;
    if (reply_expected && !answering(in)) {
        in.messages.push_back(record);
        return;
    }
    if (reply_expected && record.kind == in.config.hangup_at_request) {
        in.hangup_at_us = end_us;
        in.faults_fired |= FAULT_HANGUP_AT_REQUEST;
        in.messages.push_back(record);
        return;
    }
    record.answered = reply_expected;
    switch (record.kind) {
    case MSG_VERSION_REQUEST: answer_versions(in, end_us); break;
    case MSG_IDENTITY_REQUEST: answer_identity(in, end_us); break;
    case MSG_RATE_CHANGE: answer_rate_change(in, record.bytes[5], end_us); break;
    case MSG_PREPARE_LOAD: answer_prepare(in, record.bytes, end_us); break;
    case MSG_DATA_BLOCK:
        answer_block(in, record);
        record.answered = in.packets.back().reply_us >= 0;
        break;
    case MSG_RESTART: in.restart_seen = true; hang_up_after_command(in, end_us); break;
    case MSG_FACTORY: in.factory_seen = true; hang_up_after_command(in, end_us); break;
    case MSG_OTHER: break;
    }
    in.messages.push_back(std::move(record));
}

// The number of the data block coming in, once it has come and while
// nothing more of the block has; NO_PACKET otherwise.
int incoming_block_number(const Instrument& in)
{
    const std::vector<uint8_t>& m = in.current;
    if (m.size() != 7)
        return NO_PACKET;
    if (m[1] != MAKER_ID || m[2] != HEADER_BYTE_2 || m[3] != HEADER_BYTE_3 || m[4] != CMD_DATA_BLOCK)
        return NO_PACKET;
    return decode_7bit_pair(m[5], m[6]);
}

// The line goes away while the host is still sending packet k: as soon as
// its number has come.
bool vanish_due(Instrument& in)
{
    return in.config.vanish_packet != NO_PACKET && incoming_block_number(in) == in.config.vanish_packet;
}

// A success status for a packet that is still coming in: no instrument
// could have judged it yet.
void answer_early(Instrument& in, int64_t t_us)
{
    if (in.config.early_status_packet == NO_PACKET || incoming_block_number(in) != in.config.early_status_packet)
        return;
    in.faults_fired |= FAULT_EARLY_STATUS;
    queue_reply(in, {SYSEX_START, MAKER_ID, channel_byte(in), HEADER_BYTE_3, REPLY_STATUS, STATUS_OK, SYSEX_END},
                t_us + REPLY_LATENCY_US);
}

// Success statuses one after another, from when the packet's last
// SPRAY_LEAD_BYTES are still to come until a few statuses after its F7 has
// come: whatever the host takes around its request's last write, some of
// them have come before it and some after. A host writes a line's bytes in
// batches of up to about a hundred, so the spray begins a few batches
// before the end. The packet's own status follows.
constexpr int SPRAY_LEAD_BYTES = 240;
constexpr int SPRAY_STATUSES_AFTER = 2;

void answer_spray(Instrument& in, int64_t t_us)
{
    const std::vector<uint8_t>& m = in.current;
    if (in.config.spray_status_packet == NO_PACKET || in.sprayed || m.size() < 9)
        return;
    if (m[1] != MAKER_ID || m[2] != HEADER_BYTE_2 || m[3] != HEADER_BYTE_3 || m[4] != CMD_DATA_BLOCK ||
        decode_7bit_pair(m[5], m[6]) != in.config.spray_status_packet)
        return;
    // F0, the command header, number and length, the data, checksum and F7.
    size_t message_bytes = 11 + static_cast<size_t>(decode_7bit_pair(m[7], m[8]));
    if (m.size() + SPRAY_LEAD_BYTES < message_bytes)
        return;
    in.sprayed = true;
    in.faults_fired |= FAULT_SPRAY_STATUS;
    const uint8_t status[] = {SYSEX_START, MAKER_ID, channel_byte(in), HEADER_BYTE_3, REPLY_STATUS, STATUS_OK, SYSEX_END};
    size_t still_to_come = message_bytes - m.size();
    size_t statuses = (still_to_come + sizeof status - 1) / sizeof status + SPRAY_STATUSES_AFTER;
    // Each as the line carries it, 10 bits a byte: back to back on the wire.
    int64_t status_us = static_cast<int64_t>(sizeof status) * 10 * 1'000'000 / in.rate;
    for (size_t i = 0; i < statuses; ++i) {
        InstrumentReply spray;
        spray.bytes.assign(status, status + sizeof status);
        spray.at_us = t_us + static_cast<int64_t>(i) * status_us;
        in.outbox.push_back(spray);
    }
}

} // namespace

const char* message_kind_name(MessageKind kind)
{
    switch (kind) {
    case MSG_VERSION_REQUEST: return "version_request";
    case MSG_IDENTITY_REQUEST: return "identity_request";
    case MSG_RATE_CHANGE: return "rate_change";
    case MSG_PREPARE_LOAD: return "prepare_load";
    case MSG_DATA_BLOCK: return "data_block";
    case MSG_RESTART: return "restart";
    case MSG_FACTORY: return "factory";
    case MSG_OTHER: break;
    }
    return "other";
}

void instrument_reset(Instrument& in, const InstrumentConfig& config)
{
    in = Instrument{};
    in.config = config;
    in.config.channel &= 0x0F;
    in.jitter_state = config.seed;
    set_rate(in, config.rate);
}

void instrument_next_session(Instrument& in)
{
    uint32_t rate = in.rate;
    uint64_t jitter_state = in.jitter_state;
    InstrumentConfig config = in.config;
    instrument_reset(in, config);
    in.rate = rate;
    in.rates_used.assign(1, rate);
    in.jitter_state = jitter_state;
}

bool instrument_byte(Instrument& in, uint8_t byte, uint32_t host_baud, int64_t t_us)
{
    if (in.vanished)
        return false;
    if (in.follow_pending && host_baud != 0) {
        in.follow_pending = false;
        set_rate(in, host_baud);
    }
    if (host_baud != in.rate) {
        // At another speed the bytes are garbage: whatever was being
        // collected is lost with them.
        in.collecting = false;
        in.current.clear();
        ++in.bytes_ignored;
        return false;
    }
    ++in.bytes_heard;
    if (byte >= MIDI_REALTIME_FIRST)
        return true;
    if (byte == SYSEX_START) {
        in.collecting = true;
        in.current.assign(1, byte);
        in.current_first_us = t_us;
        return true;
    }
    if (!in.collecting)
        return true;
    in.current.push_back(byte);
    answer_early(in, t_us);
    answer_spray(in, t_us);
    if (byte == SYSEX_END) {
        handle_message(in, t_us);
    } else if (vanish_due(in)) {
        in.vanished = true;
        in.vanish_now = true;
        in.faults_fired |= FAULT_VANISH;
        in.load_ended = true;
        in.load_active = false;
    } else if (in.current.size() > MAX_MESSAGE_BYTES) {
        in.collecting = false;
        in.current.clear();
    }
    return true;
}

std::vector<InstrumentReply> instrument_take_replies(Instrument& in)
{
    std::vector<InstrumentReply> taken;
    taken.swap(in.outbox);
    return taken;
}

uint32_t instrument_faults_scripted(const InstrumentConfig& c)
{
    uint32_t bits = 0;
    if (c.silent)
        bits |= FAULT_SILENT;
    if (c.silent_at_rate != 0)
        bits |= FAULT_SILENT_AT_RATE;
    if (c.silent_first > 0)
        bits |= FAULT_SILENT_FIRST;
    if (c.prepare_status != 0)
        bits |= FAULT_PREPARE_STATUS;
    if (c.status_packet != NO_PACKET)
        bits |= FAULT_PACKET_STATUS;
    if (c.drop_reply_packet != NO_PACKET)
        bits |= FAULT_DROP_REPLY;
    if (c.reply_delay_ms > 0 || c.realtime_in_replies || c.noise_bytes > 0 || c.long_replies)
        bits |= FAULT_REPLY_SHAPE;
    if (c.vanish_packet != NO_PACKET)
        bits |= FAULT_VANISH;
    if (c.cut_status_packet != NO_PACKET)
        bits |= FAULT_CUT_STATUS;
    if (c.double_replies)
        bits |= FAULT_DOUBLE_REPLIES;
    if (c.reply_jitter_ms > 0)
        bits |= FAULT_REPLY_JITTER;
    if (c.early_status_packet != NO_PACKET)
        bits |= FAULT_EARLY_STATUS;
    if (c.spray_status_packet != NO_PACKET)
        bits |= FAULT_SPRAY_STATUS;
    if (c.late_copy_ms >= 0)
        bits |= FAULT_LATE_COPY;
    if (c.foreign_messages)
        bits |= FAULT_FOREIGN_MESSAGES;
    if (c.cut_versions)
        bits |= FAULT_CUT_VERSIONS;
    if (c.cut_identity)
        bits |= FAULT_CUT_IDENTITY;
    if (c.hangup_after_ms >= 0)
        bits |= FAULT_HANGUP;
    if (c.hangup_after_restart)
        bits |= FAULT_HANGUP_AFTER_RESTART;
    if (c.hangup_at_request >= 0)
        bits |= FAULT_HANGUP_AT_REQUEST;
    return bits;
}

std::vector<uint8_t> instrument_saved_image(const Instrument& in)
{
    std::vector<uint8_t> image = in.stream;
    // Packet 0 was taken (whatever the total came to): its last byte is the checksum.
    if (in.total_verdict >= 0 && !image.empty())
        image.pop_back();
    if (!in.config.ipl && !image.empty() && image[0] == 0xFF)
        image[0] = 0x00;
    return image;
}
