// An in-process peer for the virtual machine: records what the program
// sends and answers each complete System Exclusive message as the test
// script says.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "virtual/virtual_machine.h"

class ScriptedPeer : public VirtualPeer {
public:
    explicit ScriptedPeer(int com = 1);

    // Every byte from the host, with the time its last bit left the wire.
    std::vector<uint8_t> received;
    std::vector<int64_t> received_at;
    // Each complete message from the host (0xF0 .. 0xF7), and when its 0xF7 ended.
    std::vector<std::vector<uint8_t>> messages;
    std::vector<int64_t> message_end_at;

    // Called when a message from the host is complete.
    std::function<void(ScriptedPeer&, const std::vector<uint8_t>& message, int64_t end_us)> on_message;

    // Sends bytes to the host, starting at at_us.
    void reply(const std::vector<uint8_t>& bytes, int64_t at_us);

    int com;
    uint32_t baud = 0;
    uint8_t line_control = 0;
    bool dtr = false;
    bool rts = false;
    int opens = 0;
    int closes = 0;
    std::vector<uint32_t> bauds_seen; // each line setting, in order

    void on_open(int64_t t_us) override;
    void on_close(int64_t t_us) override;
    void on_line_settings(uint32_t baud, uint8_t line_control, int64_t t_us) override;
    void on_modem_lines(bool dtr, bool rts, int64_t t_us) override;
    void on_byte_from_host(uint8_t byte, int64_t t_us) override;

private:
    std::vector<uint8_t> current_;
};
