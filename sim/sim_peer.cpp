/*
 * Ties an in-process Instrument to a port of the emulated machine: host bytes go in with the
 * current line speed, and the replies are handed on at once with the time they are due. Closing
 * the line is scheduled with a pointer to this object, so it must still exist when the callback
 * runs.
 */
#include "sim/sim_peer.h"

#include <cstdio>
#include <cstdlib>

#include "sim/sim_options.h"

namespace {

// Keeps only the instrument's part, so words such as "--save" are checked but have no effect here.
// A bad word ends the process.
InstrumentConfig config_from(const std::vector<std::string>& options)
{
    SimOptions parsed;
    std::string error;
    if (sim_parse_options(options, &parsed, &error) != 0) {
        fprintf(stderr, "SimPeer: %s\n", error.c_str());
        abort();
    }
    return parsed.instrument;
}

// Line control: word length 8 (bits 0-1 set), one stop bit, no parity.
constexpr uint8_t LCR_FRAME_MASK = 0x0F;
constexpr uint8_t LCR_8N1 = 0x03;

} // namespace

SimPeer::SimPeer(int com, const std::vector<std::string>& options) : SimPeer(com, config_from(options)) {}

SimPeer::SimPeer(int com, const InstrumentConfig& config) : com_(com)
{
    instrument_reset(instrument_, config);
}

bool SimPeer::scenario_done() const
{
    uint32_t scripted = instrument_faults_scripted(instrument_.config);
    if (scripted == 0)
        return instrument_.load_intact;
    // Every scripted fault must have fired, and extra ones do no harm: scripted 0x5 is met by
    // fired 0x7 but not by 0x4.
    return (instrument_.faults_fired & scripted) == scripted;
}

void SimPeer::on_open(int64_t)
{
    holds_ = true;
    ++opens_;
}

void SimPeer::on_close(int64_t)
{
    holds_ = false;
    ++closes_;
}

void SimPeer::on_line_settings(uint32_t baud, uint8_t line_control, int64_t)
{
    baud_ = baud;
    // Bits above the mask are ignored: 0x43 still counts as 8N1, while 0x0B, with parity on, does
    // not.
    frame_8n1_ = (line_control & LCR_FRAME_MASK) == LCR_8N1;
}

void SimPeer::on_byte_from_host(uint8_t byte, int64_t t_us)
{
    // instrument_byte has no parameter for the frame, so a frame other than 8N1 is passed as speed
    // 0.
    instrument_byte(instrument_, byte, frame_8n1_ ? baud_ : 0, t_us);
    for (const InstrumentReply& reply : instrument_take_replies(instrument_))
        vm_peer_send(com_, reply.bytes.data(), reply.bytes.size(), reply.at_us);
    if (instrument_.vanish_now) {
        instrument_.vanish_now = false;
        // Not from inside the machine's own delivery of this byte.
        vm_call_at(t_us, &SimPeer::vanish, this);
    }
    // Resetting the time keeps the next byte from scheduling a second hang-up. The fault counts as
    // fired from here on, before the line closes.
    if (instrument_.hangup_at_us >= 0) {
        vm_call_at(instrument_.hangup_at_us, &SimPeer::vanish, this);
        instrument_.hangup_at_us = -1;
        instrument_.vanished = true;
        instrument_.faults_fired |= FAULT_HANGUP;
    }
}

void SimPeer::vanish(void* self)
{
    SimPeer* peer = static_cast<SimPeer*>(self);
    vm_peer_vanish(peer->com_);
}
