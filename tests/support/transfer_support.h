// Support for the transfer, load and end-to-end tests: fixture files in a
// temporary folder, capture of standard output, and a scripted instrument
// on the virtual machine whose log survives a forked child's exit.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/scripted_peer.h"

using Bytes = std::vector<uint8_t>;

// A new folder under $TMPDIR (or /tmp), removed with its files at exit.
std::string fixture_dir();
std::string write_fixture(const std::string& dir, const std::string& name, const Bytes& bytes);

// A file of length bytes with a valid header at header_offset (0, or 8192
// for IPL images): ID 0x00, the kind, the version, declared size length + 1;
// the body is a byte pattern from seed that uses all 256 values.
Bytes system_image(int kind, uint16_t version, size_t length, uint32_t seed = 1, size_t header_offset = 0);

// What a transfer sends for a file: the file, the ID byte as 0xFF unless
// ipl, then the checksum byte.
Bytes expected_stream(const Bytes& file, bool ipl);

// Standard output (file descriptor 1) goes into memory until text().
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    std::string text(); // stops the capture; later calls give the same text
private:
    int saved_ = -1;
    int memfd_ = -1;
    bool done_ = false;
    std::string text_;
};

// Messages from the instrument.
Bytes status_reply(uint8_t code);
Bytes version_reply(const uint16_t versions[5]);

constexpr int ANY_PACKET = -2;
constexpr int NO_PACKET_SET = -1;

// An instrument that answers the program's messages as the script says.
// Every event goes into a text log in shared memory, so that a test that
// runs the program in a forked child can read it after the child has
// ended, however it ended. Events, one a line:
//   open / close / baud <rate>   (a repeated baud line is noted once)
//   version / identity / rate <value hex> / prepare <kind>
//   block <number> <stream bytes> <ok|bad>   (data block)
//   restart / factory / other <hex>
class ScriptedInstrument : public ScriptedPeer {
public:
    explicit ScriptedInstrument(int com = 1);
    ~ScriptedInstrument() override;
    ScriptedInstrument(const ScriptedInstrument&) = delete;
    ScriptedInstrument& operator=(const ScriptedInstrument&) = delete;

    uint16_t versions[5] = {0x0100, 0x0100, 0x0100, 0x0100, 0x0100};
    uint32_t answer_baud = 0;       // answers only at this rate (0: at any)
    uint32_t baud_after_switch = 0; // answer_baud once the second rate change is answered
    int silent_version_requests = 0; // the first ones go unanswered
    int refuse_after_closes = 0;     // from this close on, opening the device is refused
    uint8_t prepare_status = 0;
    int fail_packet = NO_PACKET_SET;  // answered with fail_status (ANY_PACKET: every one)
    uint8_t fail_status = 0x02;
    int mute_packet = NO_PACKET_SET;  // gets no answer
    int reply_delay_us = 1000;        // from a message's end to its reply
    bool double_replies = false;      // each reply followed at once by its copy
    void (*on_block)(int number, void* arg) = nullptr; // after each data block, before its reply
    void* on_block_arg = nullptr;

    std::string log() const;
    // The stream as received: the unpacked bytes of every data block, in order.
    Bytes stream() const;

    void on_open(int64_t t_us) override;
    void on_close(int64_t t_us) override;
    void on_line_settings(uint32_t baud, uint8_t line_control, int64_t t_us) override;

private:
    void answer(const std::vector<uint8_t>& message, int64_t end_us);
    void send_reply(const std::vector<uint8_t>& bytes, int64_t at_us);
    void note(const std::string& line);
    struct Shared;
    Shared* shared_;
    int rate_changes_ = 0;
    int closes_seen_ = 0;
};
