// The emulated instrument on the virtual line with its replies rewritten
// by the fuzz input: after each complete message from the host, one or
// more edit records from the input say what becomes of the instrument's
// answer (kept, dropped, replaced, patched, cut, padded, doubled, delayed).
// Once the input is used up every answer goes out as the instrument made
// it, so a short input is a good load.
#pragma once
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "sim/instrument.h"
#include "virtual/virtual_machine.h"

class FuzzedInstrument : public VirtualPeer {
public:
    FuzzedInstrument(const InstrumentConfig& config, FuzzInput* edits);

    std::vector<uint8_t> sent;    // every byte put on the line towards the host
    std::vector<int64_t> sent_at; // when each was handed to the line (its reply's start)
    std::vector<int64_t> sent_after; // the end of the host message it answers (-1: none)
    std::vector<std::vector<uint8_t>> host_messages; // F0 .. F7 from the host, in order

    void on_line_settings(uint32_t baud, uint8_t line_control, int64_t t_us) override;
    void on_byte_from_host(uint8_t byte, int64_t t_us) override;

private:
    void edit_and_send(std::vector<InstrumentReply> replies, int64_t end_us);
    void send(const std::vector<uint8_t>& bytes, int64_t at_us);

    Instrument instrument_;
    FuzzInput* edits_;
    uint32_t baud_ = 0;
    bool frame_8n1_ = true;
    std::vector<uint8_t> current_;
    int64_t message_end_us_ = -1;
};
