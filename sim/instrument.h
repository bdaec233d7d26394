// The emulated instrument as a pure engine: bytes from the host in (each
// with its time and the speed the host's line ran at), replies out (each
// with the time it should start). No I/O and no clock of its own, so its
// decisions are a function of what it was fed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Reply layouts. Every instrument reply opens F0 42 3n 4C (3n: 0x30 plus
// the channel), then a reply code:
//   versions:    F0 42 3n 4C 40 <SYSTEM lo hi> <PCM lo hi> ... <IPL lo hi> F7
//   status:      F0 42 3n 4C 41 <code> F7 (cut on demand: F0 42 3n 4C F7)
//   rate change: F0 42 3n 4C 0E 00 02 F7
// The identity reply is the MIDI universal one:
//   F0 7E <channel> 06 02 42 4C 00 07 00 <SYSTEM minor major> 00 00 F7
constexpr uint8_t IDENTITY_FAMILY = 0x4C;
constexpr uint8_t IDENTITY_MEMBER = 0x07;

constexpr int NO_PACKET = -1;
constexpr int LONG_REPLY_BYTES = 40; // beyond the host's 32-byte reply buffer
constexpr int REPLY_LATENCY_US = 1000; // before replies that need no processing
constexpr uint32_t DEFAULT_SEED = 1;   // runs repeat unless told otherwise

struct InstrumentConfig {
    uint32_t rate = 38400;           // the link rate at power-on
    uint32_t zero_value_rate = 0;    // rate value 0x00: 0 follows the host's next message
    uint8_t channel = 0;             // 0..15
    uint16_t versions[5] = {0x0201, 0x0100, 0, 0, 0x0105}; // by kind; 0: none installed
    bool ipl = false;                // the stream's bytes sum to 0x00, not 0xFF
    int ack_ms = 5;                  // processing time before each status reply

    // Faults on demand. Packets are named by their number on the wire.
    bool silent = false;             // hears, never answers
    uint32_t silent_at_rate = 0;     // never answers while running at this rate
    int silent_first = 0;            // the first N messages that want a reply get none
    int prepare_status = 0;          // status code for the load preparation
    int status_packet = NO_PACKET;   // this packet is answered with status_code
    int status_code = 0;
    int drop_reply_packet = NO_PACKET; // this packet gets no reply
    int reply_delay_ms = 0;          // added before every reply
    bool realtime_in_replies = false; // a real-time byte after every reply byte but the F7
    int noise_bytes = 0;             // non-F0 bytes before every reply
    bool long_replies = false;       // replies padded to LONG_REPLY_BYTES
    int vanish_packet = NO_PACKET;   // the line goes away while this packet comes in
    int cut_status_packet = NO_PACKET; // this packet's status reply goes out as F0 42 3n 4C F7
    bool double_replies = false;     // every reply twice, back to back
    int reply_jitter_ms = 0;         // 0..N ms more before every reply, drawn from seed
    uint32_t seed = DEFAULT_SEED;
    int early_status_packet = NO_PACKET; // a success status while this packet still comes in
    int spray_status_packet = NO_PACKET; // success statuses without pause around this packet's end
    int late_copy_ms = -1;           // every status reply once more, this much later; -1: none
    bool foreign_messages = false;   // other makers' messages before every reply but the identity's
    bool cut_versions = false;       // the version reply goes out as F0 42 3n 4C 40 F7
    bool cut_identity = false;       // the identity reply goes out as F0 F7
    int hangup_after_ms = -1;        // the line closes this long after packet 0's reply; -1: never
    bool hangup_after_restart = false; // the line closes once a restart or factory command is in
    int hangup_at_request = -1;      // a MessageKind: the line closes when such a request comes, unanswered
};

enum MessageKind {
    MSG_VERSION_REQUEST,
    MSG_IDENTITY_REQUEST,
    MSG_RATE_CHANGE,
    MSG_PREPARE_LOAD,
    MSG_DATA_BLOCK,
    MSG_RESTART,
    MSG_FACTORY,
    MSG_OTHER,
};
const char* message_kind_name(MessageKind kind);

struct MessageRecord {
    MessageKind kind = MSG_OTHER;
    std::vector<uint8_t> bytes; // F0 .. F7, real-time bytes left out
    int64_t first_us = 0;       // its F0
    int64_t end_us = 0;         // its F7
    uint32_t rate = 0;          // the instrument's rate when it came
    bool answered = false;
};

struct PacketRecord {
    int number = -1;
    int stream_bytes = 0;
    int encoded_length = 0; // as declared in the message
    bool checksum_ok = false;
    uint8_t status = 0;     // the code answered (or that would have been)
    int64_t first_us = 0;
    int64_t end_us = 0;
    int64_t reply_us = -1;  // start of the status reply; -1: none sent
    bool reply_cut = false; // its reply went out without reply code and status code
};

struct InstrumentReply {
    std::vector<uint8_t> bytes;
    int64_t at_us = 0;
    uint32_t rate_after = 0; // nonzero: the instrument runs at this rate once the reply is out
};

// Which scripted faults have come to pass (for a scenario's verdict).
enum FaultBit : uint32_t {
    FAULT_SILENT = 1u << 0,
    FAULT_SILENT_AT_RATE = 1u << 1,
    FAULT_PREPARE_STATUS = 1u << 2,
    FAULT_PACKET_STATUS = 1u << 3,
    FAULT_DROP_REPLY = 1u << 4,
    FAULT_REPLY_SHAPE = 1u << 5, // delay, real-time bytes, noise, long replies
    FAULT_VANISH = 1u << 6,
    FAULT_CUT_STATUS = 1u << 7,
    FAULT_DOUBLE_REPLIES = 1u << 8,
    FAULT_REPLY_JITTER = 1u << 9,
    FAULT_SILENT_FIRST = 1u << 10,
    FAULT_EARLY_STATUS = 1u << 11,
    FAULT_LATE_COPY = 1u << 12,
    FAULT_FOREIGN_MESSAGES = 1u << 13,
    FAULT_CUT_VERSIONS = 1u << 14,
    FAULT_CUT_IDENTITY = 1u << 15,
    FAULT_HANGUP = 1u << 16,
    FAULT_SPRAY_STATUS = 1u << 17,
    FAULT_HANGUP_AFTER_RESTART = 1u << 18,
    FAULT_HANGUP_AT_REQUEST = 1u << 19,
};

struct Instrument {
    InstrumentConfig config;
    uint32_t rate = 0;
    bool follow_pending = false;   // rate value 0x00 seen: adopt the host's next speed
    bool rate_change_armed = false; // the first rate-change message has come
    std::vector<uint32_t> rates_used;

    // The message being collected.
    bool collecting = false;
    std::vector<uint8_t> current;
    int64_t current_first_us = 0;

    // The load.
    bool load_active = false;
    bool prepared = false;         // announced by a load preparation
    int prepared_kind = -1;
    int expected_number = -1;      // -1: any number may open the load
    std::vector<uint8_t> stream;   // the received stream, checksum byte included
    bool load_ended = false;       // packet 0 answered, or a fault ended it
    bool load_intact = false;      // packet 0 came with the total holding
    int total_verdict = -1;        // -1 not checked, 0 failed, 1 holds
    uint64_t load_wire_bytes = 0;
    int64_t load_first_us = -1;
    int64_t load_end_us = -1;

    bool restart_seen = false;
    bool factory_seen = false;
    uint32_t faults_fired = 0;
    uint64_t bytes_heard = 0;
    uint64_t bytes_ignored = 0;    // came at another speed than the instrument's
    int requests_heard = 0;        // messages that want a reply, answered or not

    bool vanish_now = false;       // the line must go away (taken by the link)
    bool vanished = false;
    int64_t hangup_at_us = -1;     // the line goes away at this time (taken by the link)
    bool sprayed = false;          // the spray of this packet's end has gone out

    uint64_t jitter_state = 0;     // the reply delays' generator, seeded from config.seed

    std::vector<MessageRecord> messages;
    std::vector<PacketRecord> packets;
    std::vector<InstrumentReply> outbox; // replies not yet taken
};

// Power-on state for config.
void instrument_reset(Instrument& in, const InstrumentConfig& config);

// The instrument for the next session of --repeat: it keeps the rate it
// runs at, and its reply delays go on where they were rather than repeat;
// everything it heard and kept is new.
void instrument_next_session(Instrument& in);

// One byte from the host, whose last bit arrived at t_us while the host's
// line ran at host_baud (0: a frame the instrument cannot read). Returns
// true when the instrument heard it, false when it was noise to it.
bool instrument_byte(Instrument& in, uint8_t byte, uint32_t host_baud, int64_t t_us);

// Replies produced since the last call, in order.
std::vector<InstrumentReply> instrument_take_replies(Instrument& in);

// The faults that config asks for, as FaultBit values.
uint32_t instrument_faults_scripted(const InstrumentConfig& config);

// The received file as the user's copy: the stream without its checksum
// byte, the first byte back to 0x00 when it came as 0xFF (not with ipl).
// An unfinished load gives the bytes received so far.
std::vector<uint8_t> instrument_saved_image(const Instrument& in);
