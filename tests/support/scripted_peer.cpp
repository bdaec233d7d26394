#include "tests/support/scripted_peer.h"

ScriptedPeer::ScriptedPeer(int com_number) : com(com_number) {}

void ScriptedPeer::reply(const std::vector<uint8_t>& bytes, int64_t at_us)
{
    vm_peer_send(com, bytes.data(), bytes.size(), at_us);
}

void ScriptedPeer::on_open(int64_t) { ++opens; }
void ScriptedPeer::on_close(int64_t) { ++closes; }

void ScriptedPeer::on_line_settings(uint32_t new_baud, uint8_t new_line_control, int64_t)
{
    baud = new_baud;
    line_control = new_line_control;
    bauds_seen.push_back(new_baud);
}

void ScriptedPeer::on_modem_lines(bool new_dtr, bool new_rts, int64_t)
{
    dtr = new_dtr;
    rts = new_rts;
}

void ScriptedPeer::on_byte_from_host(uint8_t byte, int64_t t_us)
{
    received.push_back(byte);
    received_at.push_back(t_us);
    if (byte == 0xF0)
        current_.clear();
    current_.push_back(byte);
    if (byte == 0xF7 && current_.front() == 0xF0) {
        messages.push_back(current_);
        message_end_at.push_back(t_us);
        std::vector<uint8_t> message = current_;
        current_.clear();
        if (on_message)
            on_message(*this, message, t_us);
    }
}
