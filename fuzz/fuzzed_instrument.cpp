#include "fuzz/fuzzed_instrument.h"

#include "protocol/wire_format.h"

namespace {

constexpr uint8_t LCR_FRAME_MASK = 0x0F;
constexpr uint8_t LCR_8N1 = 0x03;
constexpr uint8_t EDIT_ANOTHER = 0x80; // one more edit for the same message follows
constexpr size_t MAX_EDIT_BYTES = 48;
constexpr size_t MAX_REPLY_BYTES = 2048; // doubled answers stop growing here

enum Edit : uint8_t {
    EDIT_KEEP,
    EDIT_DROP,
    EDIT_REPLACE,  // length, bytes: these instead of the answer (also where there was none)
    EDIT_PATCH,    // offset, value
    EDIT_CUT,      // length kept
    EDIT_APPEND,   // length, bytes after the answer
    EDIT_PREPEND,  // length, bytes before it
    EDIT_DOUBLE,   // the answer twice
    EDIT_DELAY,    // gap code: later by that much
    EDIT_REALTIME, // offset, byte F8..FF inserted
    EDIT_COUNT,
};

} // namespace

FuzzedInstrument::FuzzedInstrument(const InstrumentConfig& config, FuzzInput* edits) : edits_(edits)
{
    instrument_reset(instrument_, config);
}

void FuzzedInstrument::on_line_settings(uint32_t baud, uint8_t line_control, int64_t)
{
    baud_ = baud;
    frame_8n1_ = (line_control & LCR_FRAME_MASK) == LCR_8N1;
}

void FuzzedInstrument::on_byte_from_host(uint8_t byte, int64_t t_us)
{
    instrument_byte(instrument_, byte, frame_8n1_ ? baud_ : 0, t_us);
    std::vector<InstrumentReply> replies = instrument_take_replies(instrument_);

    // The host's messages as the line carried them, whatever the
    // instrument made of them at its rate.
    bool message_done = false;
    if (byte == SYSEX_START)
        current_.assign(1, byte);
    else if (!current_.empty() && byte < MIDI_REALTIME_FIRST)
        current_.push_back(byte);
    if (byte == SYSEX_END && !current_.empty()) {
        host_messages.push_back(current_);
        current_.clear();
        message_done = true;
        message_end_us_ = t_us;
    }
    if (message_done)
        edit_and_send(std::move(replies), t_us);
    else
        for (const InstrumentReply& reply : replies)
            send(reply.bytes, reply.at_us);
}

void FuzzedInstrument::edit_and_send(std::vector<InstrumentReply> replies, int64_t end_us)
{
    std::vector<uint8_t> bytes;
    int64_t at_us = end_us + REPLY_LATENCY_US;
    if (!replies.empty())
        at_us = replies.front().at_us;
    for (const InstrumentReply& reply : replies)
        bytes.insert(bytes.end(), reply.bytes.begin(), reply.bytes.end());

    uint8_t op;
    do {
        op = edits_->byte();
        size_t n = 0;
        const uint8_t* data = nullptr;
        switch ((op & ~EDIT_ANOTHER) % EDIT_COUNT) {
        case EDIT_KEEP:
            break;
        case EDIT_DROP:
            bytes.clear();
            break;
        case EDIT_REPLACE:
            data = edits_->bytes(edits_->byte() % MAX_EDIT_BYTES, &n);
            bytes.assign(data, data + n);
            break;
        case EDIT_PATCH: {
            uint8_t offset = edits_->byte();
            uint8_t value = edits_->byte();
            if (!bytes.empty())
                bytes[offset % bytes.size()] = value;
            break;
        }
        case EDIT_CUT:
            n = edits_->byte();
            if (n < bytes.size())
                bytes.resize(n);
            break;
        case EDIT_APPEND:
            data = edits_->bytes(edits_->byte() % MAX_EDIT_BYTES, &n);
            bytes.insert(bytes.end(), data, data + n);
            break;
        case EDIT_PREPEND:
            data = edits_->bytes(edits_->byte() % MAX_EDIT_BYTES, &n);
            bytes.insert(bytes.begin(), data, data + n);
            break;
        case EDIT_DOUBLE: {
            std::vector<uint8_t> copy = bytes;
            if (bytes.size() <= MAX_REPLY_BYTES)
                bytes.insert(bytes.end(), copy.begin(), copy.end());
            break;
        }
        case EDIT_DELAY:
            at_us += gap_us(edits_->byte());
            break;
        case EDIT_REALTIME: {
            uint8_t offset = edits_->byte();
            uint8_t realtime = static_cast<uint8_t>(MIDI_REALTIME_FIRST | (edits_->byte() & 0x07));
            bytes.insert(bytes.begin() + (bytes.empty() ? 0 : offset % (bytes.size() + 1)), realtime);
            break;
        }
        }
    } while ((op & EDIT_ANOTHER) && !edits_->empty());
    send(bytes, at_us);
}

void FuzzedInstrument::send(const std::vector<uint8_t>& bytes, int64_t at_us)
{
    if (bytes.empty())
        return;
    sent.insert(sent.end(), bytes.begin(), bytes.end());
    sent_at.insert(sent_at.end(), bytes.size(), at_us);
    sent_after.insert(sent_after.end(), bytes.size(), message_end_us_);
    vm_peer_send(1, bytes.data(), bytes.size(), at_us);
}
