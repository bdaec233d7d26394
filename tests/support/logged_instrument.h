// The emulated instrument (SimPeer, configured with q7sim's words) behind a
// COM port of the virtual machine, with what a test needs around it that is
// not the instrument's behaviour: a record of the line, a log of what the
// instrument heard that survives a child's exit (run_in_child) however it
// ended, a device that refuses to be opened again, and a hook after each
// data block.
//
// The log, one event a line:
//   open / close / baud <rate>      (a repeated baud line is noted once)
//   version / identity / rate <value hex> / prepare <kind>
//   block <number> <stream bytes> <ok|bad>   (the block's own form, length
//                                             and checksum, not the answer)
//   restart / factory / other <hex>
//   unheard <hex>   bytes that came at another speed than the instrument's
//                   (one line up to each F7)
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/sim_peer.h"
#include "tests/support/scripted_peer.h"

class LoggedInstrument : public VirtualPeer {
public:
    explicit LoggedInstrument(int com = 1, const std::vector<std::string>& sim_options = {});
    ~LoggedInstrument() override;
    LoggedInstrument(const LoggedInstrument&) = delete;
    LoggedInstrument& operator=(const LoggedInstrument&) = delete;

    // Behind its COM port, after vm_start.
    void attach();

    // The line's fault, not the instrument's: from this close of the device
    // on, opening it is refused (0: from the start; -1: never).
    int refuse_open_after_closes = -1;
    // After each data block the instrument heard, before its reply arrives.
    void (*on_block)(int number, const void* arg) = nullptr;
    const void* on_block_arg = nullptr;

    std::string log() const;
    // The unpacked bytes of every data block heard, in order.
    std::vector<uint8_t> stream() const;

    const SimPeer& sim() const { return sim_; }
    // Every byte and message from the host as it went on the line, heard
    // or not (the recorder never replies).
    const ScriptedPeer& wire() const { return wire_; }

    void on_open(int64_t t_us) override;
    void on_close(int64_t t_us) override;
    void on_line_settings(uint32_t baud, uint8_t line_control, int64_t t_us) override;
    void on_modem_lines(bool dtr, bool rts, int64_t t_us) override;
    void on_byte_from_host(uint8_t byte, int64_t t_us) override;

private:
    void note(const std::string& line);
    void note_unheard();
    void note_message(const MessageRecord& message);

    struct Shared;
    Shared* shared_;
    SimPeer sim_;
    ScriptedPeer wire_;
    int com_;
    size_t messages_noted_ = 0;
    std::vector<uint8_t> unheard_;
};
