/*
 * Passes each line event to the emulated instrument and to a recorder, then writes what the
 * instrument made of it to a log in shared memory. A byte is unheard when the instrument's
 * bytes_ignored changes on it; otherwise the messages completed since the last look are logged.
 * Unheard bytes are collected and written out before the next logged event, which keeps the log in
 * the order of the line. Changes of the modem lines are passed on without an entry.
 */
#include "tests/support/logged_instrument.h"

#include <cstdio>
#include <cstring>

#include "sim/packet_decoder.h"
#include "tests/support/child.h"

namespace {

std::string hex_bytes(const std::vector<uint8_t>& bytes)
{
    std::string text;
    char piece[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(piece, sizeof piece, i ? " %02X" : "%02X", bytes[i]);
        text += piece;
    }
    return text;
}

const char* const OPEN_REFUSAL = "Device or resource busy";

} // namespace

// In shared memory, so that the events of a child (run_in_child) reach the test.
struct LoggedInstrument::Shared {
    // Bytes in use; neither buffer ends in a null, so readers take exactly this many.
    size_t log_used;
    size_t stream_used;
    char log[1 << 16];
    uint8_t stream[600 * 1024];
};

LoggedInstrument::LoggedInstrument(int com, const std::vector<std::string>& sim_options)
    : sim_(com, sim_options), wire_(com), com_(com)
{
    shared_ = static_cast<Shared*>(child_shared_memory(sizeof(Shared)));
    shared_->log_used = 0;
    shared_->stream_used = 0;
}

LoggedInstrument::~LoggedInstrument()
{
    child_shared_memory_release(shared_, sizeof(Shared));
}

void LoggedInstrument::attach()
{
    vm_attach_peer(com_, this);
    // on_close looks only at values above 0, so a refusal from the start has to be set here.
    if (refuse_open_after_closes == 0)
        vm_set_open_refusal(com_, OPEN_REFUSAL);
}

std::string LoggedInstrument::log() const
{
    return std::string(shared_->log, shared_->log_used);
}

std::vector<uint8_t> LoggedInstrument::stream() const
{
    return std::vector<uint8_t>(shared_->stream, shared_->stream + shared_->stream_used);
}

void LoggedInstrument::note(const std::string& line)
{
    // A baud line equal to the last line is dropped. The search starts at size - 2 to pass over
    // the final newline: with "open" and "baud 38400" logged, 16 characters, it starts at 14,
    // finds the newline at 4 and compares from 5.
    if (line.compare(0, 5, "baud ") == 0 && shared_->log_used > 0) {
        std::string text = log();
        size_t previous = text.rfind('\n', text.size() - 2);
        if (text.substr(previous == std::string::npos ? 0 : previous + 1) == line + "\n")
            return;
    }
    size_t room = sizeof shared_->log - shared_->log_used;
    // A line that does not fit together with its newline is left out whole, so the log holds
    // complete lines only.
    if (line.size() + 1 > room)
        return;
    std::memcpy(shared_->log + shared_->log_used, line.data(), line.size());
    shared_->log_used += line.size();
    shared_->log[shared_->log_used++] = '\n';
}

void LoggedInstrument::note_unheard()
{
    if (unheard_.empty())
        return;
    std::vector<uint8_t> bytes;
    bytes.swap(unheard_);
    note("unheard " + hex_bytes(bytes));
}

void LoggedInstrument::note_message(const MessageRecord& m)
{
    char text[64];
    switch (m.kind) {
    case MSG_VERSION_REQUEST: note("version"); return;
    case MSG_IDENTITY_REQUEST: note("identity"); return;
    case MSG_RATE_CHANGE:
        std::snprintf(text, sizeof text, "rate %02X", m.bytes[5]);
        note(text);
        return;
    case MSG_PREPARE_LOAD: note("prepare " + std::to_string(m.bytes[5])); return;
    case MSG_RESTART: note("restart"); return;
    case MSG_FACTORY: note("factory"); return;
    case MSG_OTHER: note("other " + hex_bytes(m.bytes)); return;
    case MSG_DATA_BLOCK: break;
    }
    DecodedBlock block;
    decode_data_block(m.bytes.data(), m.bytes.size(), &block);
    std::snprintf(text, sizeof text, "block %d %d %s", block.number, block.count,
                  block_verdict(block) == 0 ? "ok" : "bad");
    note(text);
    // The verdict is not asked here, so the decoded bytes of a bad block are added too; what
    // exceeds the buffer is dropped.
    for (int i = 0; i < block.count && shared_->stream_used < sizeof shared_->stream; ++i)
        shared_->stream[shared_->stream_used++] = block.data[i];
    if (on_block)
        on_block(block.number, on_block_arg);
}

void LoggedInstrument::on_open(int64_t t_us)
{
    sim_.on_open(t_us);
    wire_.on_open(t_us);
    note_unheard();
    note("open");
}

void LoggedInstrument::on_close(int64_t t_us)
{
    sim_.on_close(t_us);
    wire_.on_close(t_us);
    note_unheard();
    note("close");
    // sim_.on_close has to come first, so that closes() can include this close: with 1, the
    // refusal starts at the first one.
    if (refuse_open_after_closes > 0 && sim_.closes() >= refuse_open_after_closes)
        vm_set_open_refusal(com_, OPEN_REFUSAL);
}

void LoggedInstrument::on_line_settings(uint32_t baud, uint8_t line_control, int64_t t_us)
{
    sim_.on_line_settings(baud, line_control, t_us);
    wire_.on_line_settings(baud, line_control, t_us);
    note_unheard();
    note("baud " + std::to_string(baud));
}

void LoggedInstrument::on_modem_lines(bool dtr, bool rts, int64_t t_us)
{
    sim_.on_modem_lines(dtr, rts, t_us);
    wire_.on_modem_lines(dtr, rts, t_us);
}

void LoggedInstrument::on_byte_from_host(uint8_t byte, int64_t t_us)
{
    wire_.on_byte_from_host(byte, t_us);
    // on_byte_from_host gives no result, so the counter before and after the byte tells whether it
    // was ignored.
    uint64_t ignored = sim_.instrument().bytes_ignored;
    sim_.on_byte_from_host(byte, t_us);
    if (sim_.instrument().bytes_ignored != ignored) {
        unheard_.push_back(byte);
        if (byte == 0xF7)
            note_unheard();
        return;
    }
    note_unheard();
    const std::vector<MessageRecord>& messages = sim_.instrument().messages;
    // messages_noted_ is the index of the first message not logged yet, so each gets one entry.
    while (messages_noted_ < messages.size())
        note_message(messages[messages_noted_++]);
}
