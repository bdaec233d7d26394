// Constants of the wire format, shared by the program and the emulated
// instrument.
#pragma once
#include <cstdint>

constexpr uint8_t SYSEX_START = 0xF0;
constexpr uint8_t SYSEX_END = 0xF7;
constexpr uint8_t MIDI_REALTIME_FIRST = 0xF8; // 0xF8..0xFF are dropped on reception
constexpr uint8_t TEMPLATE_END = 0xFF;

constexpr uint8_t MAKER_ID = 0x42;
constexpr uint8_t HEADER_BYTE_2 = 0x23;
constexpr uint8_t HEADER_BYTE_3 = 0x4C;

constexpr uint8_t CMD_VERSION_REQUEST = 0x00;
constexpr uint8_t CMD_PREPARE_LOAD = 0x02;
constexpr uint8_t CMD_DATA_BLOCK = 0x04;
constexpr uint8_t CMD_RESTART = 0x05;
constexpr uint8_t CMD_FACTORY = 0x06;

// The instrument's replies open F0 42 3n 4C, then a reply code.
constexpr uint8_t REPLY_VERSIONS = 0x40;
constexpr uint8_t REPLY_STATUS = 0x41;
// A rate change is acknowledged by these bytes at offsets 4 to 6.
constexpr int RATE_CHANGE_ACK_OFFSET = 4;
constexpr uint8_t RATE_CHANGE_ACK_BYTES[3] = {0x0E, 0x00, 0x02};

constexpr uint8_t STATUS_OK = 0x00;
constexpr uint8_t STATUS_FORMAT_ERROR = 0x01;
constexpr uint8_t STATUS_CHECKSUM_ERROR = 0x02;
constexpr uint8_t STATUS_TIMEOUT_ERROR = 0x03;
constexpr uint8_t STATUS_HARDWARE_ERROR = 0x04;

// The rate-change messages: F0 42 3n 4C 02 <value> F7 (3n: the channel byte).
constexpr uint8_t CMD_RATE_CHANGE = 0x02;
constexpr uint8_t RATE_CHANGE_FIRST_VALUE = 0x7F;
constexpr uint8_t RATE_VALUE_57600 = 0x04;
constexpr uint8_t RATE_VALUE_DEFAULT = 0x00;
constexpr uint8_t CHANNEL_BYTE_BASE = 0x30;

constexpr int PACKET_STREAM_BYTES = 1024;
