// The program's COM1 on the virtual machine, with a scripted peer behind it
// (replies byte for byte as each test writes them, malformed ones too), no
// keys waiting, an empty receive ring and ReplyBuffer filled with a marker
// byte, so that what a receive stores can be told apart.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/scripted_peer.h"

using Bytes = std::vector<uint8_t>;

constexpr uint8_t UNTOUCHED = 0xEE;

class ProtocolLine {
public:
    explicit ProtocolLine(int speed = 4); // 38 400 baud
    ~ProtocolLine();
    ProtocolLine(const ProtocolLine&) = delete;
    ProtocolLine& operator=(const ProtocolLine&) = delete;

    // The bytes arrive from the instrument now and wait in the receive ring.
    void preload(const Bytes& bytes);
    // Lets the bytes the program has written leave the wire.
    void drain();

    ScriptedPeer peer{1};
};

Bytes concat(Bytes a, const Bytes& b);
std::string hex(const uint8_t* bytes, size_t count);
std::string hex(const Bytes& bytes);
// ReplyBuffer as hex, all 32 bytes.
std::string reply_hex();
// The marker-filled buffer with bytes written over its start.
std::string reply_hex_expected(const Bytes& stored);
