/*
 * Gives each protocol test a newly started virtual machine with a scripted peer on COM1, and turns
 * bytes into hex for readable comparisons. The constructor puts the shared keyboard, receive ring
 * and reply buffer into a known state before it opens the port; preload and drain then let time
 * pass so that bytes can travel.
 */
#include "tests/protocol/protocol_line.h"

#include <cstdio>
#include <cstring>

#include "platform/delay.h"
#include "platform/keyboard_test.h"
#include "protocol/midi_message.h"
#include "serial/com_port.h"
#include "virtual/virtual_machine.h"

ProtocolLine::ProtocolLine(int speed)
{
    vm_start();
    vm_attach_peer(1, &peer);
    kbd_test_script("", 0);
    receive_ring = ReceiveRing{};
    std::memset(reply_buffer, UNTOUCHED, sizeof reply_buffer);
    com_open(1, static_cast<int16_t>(speed), '-');
}

ProtocolLine::~ProtocolLine()
{
    // The port is closed while its peer is still attached; the peer is a member and ends with this
    // object, so it is then detached.
    com_close();
    vm_attach_peer(1, nullptr);
}

void ProtocolLine::preload(const Bytes& bytes)
{
    peer.reply(bytes, vm_now_us());
    // Ten bits a byte at the line's rate, and a little more.
    uint32_t baud = peer.baud ? peer.baud : 38400;
    // 10000 is ten bits times 1000 ms. At 38400 baud, 101 bytes give 26 ms after rounding down,
    // and the added 2 cover the lost fraction.
    delay_ms(static_cast<uint16_t>(bytes.size() * 10000 / baud + 2));
}

void ProtocolLine::drain()
{
    delay_ms(5);
}

Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string hex(const uint8_t* bytes, size_t count)
{
    std::string text;
    // Room for a space, two digits and the terminator.
    char piece[4];
    for (size_t i = 0; i < count; ++i) {
        std::snprintf(piece, sizeof piece, i ? " %02X" : "%02X", bytes[i]);
        text += piece;
    }
    return text;
}

std::string hex(const Bytes& bytes)
{
    return hex(bytes.data(), bytes.size());
}

std::string reply_hex()
{
    return hex(reply_buffer, REPLY_BUFFER_SIZE);
}

std::string reply_hex_expected(const Bytes& stored)
{
    Bytes buffer(REPLY_BUFFER_SIZE, UNTOUCHED);
    // Bytes beyond the buffer's size are dropped, as a receive drops them.
    for (size_t i = 0; i < stored.size() && i < buffer.size(); ++i)
        buffer[i] = stored[i];
    return hex(buffer);
}
