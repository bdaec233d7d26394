/*
 * Checks the message layer from both ends: the bytes that sending puts on the wire, and what
 * receiving stores, returns and costs in time. A case builds a fresh ProtocolLine, which resets
 * the shared receive ring, reply buffer and keyboard, then loads bytes and calls the function
 * under test. Time is read from the virtual machine's clock, so durations can be compared to the
 * microsecond. Cases that print or end the program run in a child, whose exit code and output are
 * compared afterwards.
 */
#include <gtest/gtest.h>

#include <ostream>

#include <cstdio>
#include <functional>
#include <string>

#include "platform/exit.h"
#include "platform/keyboard.h"
#include "platform/keyboard_test.h"
#include "protocol/midi_message.h"
#include "serial/com_port.h"
#include "tests/protocol/protocol_line.h"
#include "tests/support/child.h"
#include "virtual/virtual_machine.h"

namespace {

// Each row sends on its own line, so no bytes of an earlier row can show up in its result. The row
// of low eight bits shows the narrowing: 0x1F7 leaves as F7 and -1 as FF.
TEST(MidiSend, BytesOnTheWire)
{
    // The byte after the first mark shows whether sending stops there: if it ran on, 02 would
    // follow 01 on the wire. The second mark would end such an overrun inside the array.
    static const uint8_t STOPS_AT_END_MARK[] = {0x01, TEMPLATE_END, 0x02, TEMPLATE_END};
    struct Row {
        const char* name;
        std::function<void()> send;
        const char* wire;
    } rows[] = {
        {"version request", [] { send_command(CMD_VERSION_REQUEST); }, "F0 42 23 4C 00"},
        {"prepare load", [] { send_command(CMD_PREPARE_LOAD); }, "F0 42 23 4C 02"},
        {"data block", [] { send_command(CMD_DATA_BLOCK); }, "F0 42 23 4C 04"},
        {"restart", [] { send_command(CMD_RESTART); }, "F0 42 23 4C 05"},
        {"factory", [] { send_command(CMD_FACTORY); }, "F0 42 23 4C 06"},
        {"low eight bits", [] { midi_send(0x1F7); midi_send(-1); }, "F7 FF"},
        {"identity request", [] { midi_send_string(IDENTITY_REQUEST_TEMPLATE); }, "F0 7E 7F 06 01 F7"},
        {"rate change tail", [] { midi_send_string(RATE_CHANGE_TAIL_TEMPLATE); }, "4C 02 7F F7"},
        {"end mark not sent", [] { midi_send_string(STOPS_AT_END_MARK); }, "01"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProtocolLine line;
        row.send();
        // Bytes still on their way have not reached the peer, so the comparison has to wait for
        // them.
        line.drain();
        EXPECT_EQ(hex(line.peer.received), row.wire);
    }
}

// Counts by consuming: the keyboard is empty afterwards, and a second call would return 0.
int keys_left()
{
    int count = 0;
    while (kbd_hit()) {
        kbd_read();
        ++count;
    }
    return count;
}

// Each template byte and each try of a receive takes one waiting key;
// a single byte sent takes none.
TEST(KeyboardPoll, WaitingKeysAreTakenOnePerPoll)
{
    struct Row {
        const char* name;
        Bytes ring;
        std::function<void()> action;
        // For the received message the four keys are two tries up to the 0xF0 (0x01, 0xF0) and two
        // polls after it (0x02, 0xF7). For send_command they come from the header template alone,
        // as the command byte goes out without a poll.
        int keys_taken;
    } rows[] = {
        {"midi_send", {}, [] { midi_send(0x01); midi_send(0x02); midi_send(0x03); }, 0},
        {"midi_send_string", {}, [] { midi_send_string(COMMAND_HEADER_TEMPLATE); }, 4},
        {"send_command", {}, [] { send_command(CMD_RESTART); }, 4},
        {"receive, empty ring", {}, [] { receive_message(5); }, 5},
        {"receive, a message", {0x01, 0xF0, 0x02, 0xF7}, [] { receive_message(5); }, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProtocolLine line;
        line.preload(row.ring);
        // Must follow the construction of the line, which sets an empty key script. Twenty keys
        // are more than any row takes, so the count cannot be cut short by a keyboard that ran
        // dry.
        kbd_test_script("abcdefghijklmnopqrst", 20);
        row.action();
        EXPECT_EQ(keys_left(), 20 - row.keys_taken);
    }
}

// Global because the break handler takes no argument and has no other way to learn when the
// receive began.
int64_t break_start;

// Ends the program from inside the poll, so the interrupted receive never returns to its caller.
// The time goes to standard error for the parent to compare.
void report_break()
{
    fprintf(stderr, "break at %lld", static_cast<long long>(vm_now_us() - break_start));
    exit_program(1);
}

TEST(KeyboardPoll, CtrlCBreaksOffAReceiveAtTheNextPoll)
{
    ChildResult r = run_in_child([] {
        ProtocolLine line;
        kbd_set_break_handler(report_break);
        kbd_test_script("", 0);
        break_start = vm_now_us();
        // The key comes at 10 ms, between the polls at 8 and 12 ms, so the break has to be noticed
        // at 12 ms and not at the moment of the key press.
        vm_call_at(break_start + 10000, [](void*) { kbd_test_push(3); }, nullptr);
        receive_message(100);
        return 0;
    });
    // The child's own return value is 0, so 1 shows that the handler ended it and that the receive
    // did not run to its end.
    EXPECT_EQ(r.exit_code, 1);
    // Phase 1 polls the keyboard before each 4 ms wait: at 0, 4, 8, 12 ms.
    EXPECT_EQ(r.err, "break at 12000");
}

struct ReceiveCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    Bytes ring;
    int16_t tries;
    bool received;
    // What the buffer must begin with, also when the receive fails: bytes collected before the
    // tries ran out stay there.
    Bytes stored;
    int64_t elapsed_us;
};

// The round brackets matter: with braces the two arguments would become a list of two bytes.
Bytes repeated(size_t count, uint8_t byte)
{
    return Bytes(count, byte);
}

// Distinct values from 1 upwards, so a lost or swapped byte shows; counting(3) gives 01 02 03. A
// count of 38 stays below 0x80 and so cannot produce a status byte or an early 0xF7.
Bytes counting(size_t count)
{
    Bytes bytes(count);
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<uint8_t>(i + 1);
    return bytes;
}

// Adds the frame without looking at the body; an 0xF7 inside it would end the message early.
Bytes message(const Bytes& body)
{
    return concat(concat({0xF0}, body), {0xF7});
}

// The row's name stands in the test's name already; this keeps the raw
// bytes of the row out of the listing.
void PrintTo(const ReceiveCase&, std::ostream* os) { *os << "row"; }

// Empty, as it only ties the parameter type to the test; each row builds its own line in the test
// body.
class ReceiveMessage : public ::testing::TestWithParam<ReceiveCase> {};

// Phase 1 costs 4 ms per try up to and with the 0xF0; phase 2 costs 2 ms per
// poll after it.
TEST_P(ReceiveMessage, CollectsWithinItsTries)
{
    const ReceiveCase& row = GetParam();
    ProtocolLine line;
    line.preload(row.ring);
    // Taken after preload, which itself lets time pass until the bytes have arrived.
    int64_t start = vm_now_us();
    uint8_t* result = receive_message(row.tries);
    // An exact comparison, so one poll too many or too few fails. With ten tries and eight data
    // bytes, the 0xF0 costs 4 ms and the nine polls up to the 0xF7 cost 18 ms, together 22000.
    EXPECT_EQ(vm_now_us() - start, row.elapsed_us);
    EXPECT_EQ(result, row.received ? reply_buffer : nullptr);
    // Compares the whole buffer: a byte written beyond the expected ones would replace a marker
    // and fail.
    EXPECT_EQ(reply_hex(), reply_hex_expected(row.stored));
}

// 1 + 38 + 1 = 40 bytes, eight more than the reply buffer holds.
const Bytes FORTY = message(counting(38));

// The rows fix how tries are counted. Phase 2 has its own allowance of one poll less than the
// tries, whatever phase 1 used: after 99 bytes of noise the 0xF0 takes the hundredth try, and the
// message is still collected. Realtime bytes inside a message are not stored but use a poll each,
// so the same seven bytes succeed with 7 tries and fail with 6. Several rows come in such pairs,
// one on each side of the limit.
INSTANTIATE_TEST_SUITE_P(
    Table, ReceiveMessage,
    ::testing::Values(
        ReceiveCase{"f7_at_last_allowed_poll", message(counting(8)), 10, true, message(counting(8)),
                    4000 + 9 * 2000},
        ReceiveCase{"f7_one_poll_later", message(counting(9)), 10, false, concat({0xF0}, counting(9)),
                    4000 + 9 * 2000},
        ReceiveCase{"noise_99_then_message", concat(repeated(99, 0x10), message({0x01})), 100, true,
                    message({0x01}), 100 * 4000 + 2 * 2000},
        // The last try takes a byte that is not 0xF0: no collection starts.
        ReceiveCase{"noise_100_then_message", concat(repeated(100, 0x10), message({0x01})), 100, false, {},
                    100 * 4000},
        ReceiveCase{"realtime_on_last_try", {0xF8, 0xFE, 0xF0, 0x01, 0xF7}, 2, false, {}, 2 * 4000},
        ReceiveCase{"empty_ring", {}, 5, false, {}, 5 * 4000},
        ReceiveCase{"realtime_before", {0xF8, 0xFE, 0xF0, 0x01, 0x02, 0xF7}, 100, true, message({0x01, 0x02}),
                    3 * 4000 + 3 * 2000},
        ReceiveCase{"realtime_inside", {0xF0, 0x01, 0xF8, 0x02, 0xFF, 0x03, 0xF7}, 7, true,
                    message({0x01, 0x02, 0x03}), 4000 + 6 * 2000},
        ReceiveCase{"realtime_inside_costs_a_try", {0xF0, 0x01, 0xF8, 0x02, 0xFF, 0x03, 0xF7}, 6, false,
                    {0xF0, 0x01, 0x02, 0x03}, 4000 + 5 * 2000},
        ReceiveCase{"second_f0_is_data", {0xF0, 0x01, 0xF0, 0x02, 0xF7}, 100, true, {0xF0, 0x01, 0xF0, 0x02, 0xF7},
                    4000 + 4 * 2000},
        // Only the first 32 bytes are kept; the message still counts.
        ReceiveCase{"forty_bytes", FORTY, 100, true, Bytes(FORTY.begin(), FORTY.begin() + 32), 4000 + 39 * 2000},
        ReceiveCase{"forty_bytes_too_few_tries", FORTY, 39, false, Bytes(FORTY.begin(), FORTY.begin() + 32),
                    4000 + 38 * 2000}),
    [](const ::testing::TestParamInfo<ReceiveCase>& info) { return std::string(info.param.name); });

TEST(ReceiveMessage, EmptyPollsInsideAMessageCostTries)
{
    // 0xF0 0x01 arrive at once; the 0xF7 arrives 19.3 ms later, in time for
    // the ninth poll of phase 2 (taken at 4 + 8 * 2 = 20 ms).
    for (int16_t tries : {10, 9}) {
        SCOPED_TRACE(tries);
        ProtocolLine line;
        int64_t start = vm_now_us();
        line.peer.reply({0xF0, 0x01}, start);
        line.peer.reply({0xF7}, start + 19000);
        uint8_t* result = receive_message(tries);
        // With ten tries the ninth poll is allowed and finds the 0xF7. With nine the last poll is
        // the eighth, at 4 + 7 * 2 = 18 ms, when the 0xF7 has not arrived yet.
        EXPECT_EQ(result, tries == 10 ? reply_buffer : nullptr);
        EXPECT_EQ(vm_now_us() - start, 4000 + (tries - 1) * 2000);
    }
}

// The ring holds two messages with a stray 0x10 between them and 0x05 behind; the second receive
// has to pass over the stray byte to find its 0xF0.
TEST(ReceiveMessage, EachMessageOverwritesOnlyItsOwnBytes)
{
    ProtocolLine line;
    line.preload({0xF0, 0x01, 0x02, 0x03, 0xF7, 0x10, 0xF0, 0x09, 0xF7, 0x05});
    ASSERT_EQ(receive_message(100), reply_buffer);
    ASSERT_EQ(receive_message(100), reply_buffer);
    // The second message fills offsets 0 to 2; the 03 and F7 at offsets 3 and 4 are left from the
    // first. Code that reads a reply must therefore go by where it ended, not by what the buffer
    // holds.
    EXPECT_EQ(reply_hex(), reply_hex_expected({0xF0, 0x09, 0xF7, 0x03, 0xF7}));
    // What follows a message stays in the ring for the next reader.
    EXPECT_EQ(com_getc(), 0x05);
}

// A message that cannot be the reply awaited is skipped; the wait goes on
// for the next one, and never beyond the tries of the synchronisation.
TEST(ReceiveMessage, SkipsWhatCannotBeTheReplyAwaited)
{
    const Bytes status_refused = {0xF0, 0x42, 0x30, 0x4C, 0x41, 0x02, 0xF7};
    // Has the shape of a success and differs in the maker byte at offset 1, 0x43 instead of 0x42.
    // Were it accepted, the refusal behind it would go unnoticed.
    const Bytes other_makers_success = {0xF0, 0x43, 0x30, 0x4C, 0x41, 0x00, 0xF7};
    const Bytes universal = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0x00, 0xF7};
    // Ten bytes of version words follow the five leading bytes, so the full reply is 16 bytes
    // long; the variant with nine must not be taken for it.
    const Bytes versions = {0xF0, 0x42, 0x30, 0x4C, 0x40, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0xF7};
    const Bytes versions_cut = {0xF0, 0x42, 0x30, 0x4C, 0x40, 0xF7};
    const Bytes versions_one_short = {0xF0, 0x42, 0x30, 0x4C, 0x40, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xF7};
    const Bytes identity = {0xF0, 0x7E, 0x05, 0x06, 0x02, 0xF7};
    const Bytes rate_change = {0xF0, 0x42, 0x30, 0x4C, 0x0E, 0x00, 0x02, 0xF7};
    const Bytes other_makers_rate_change = {0xF0, 0x43, 0x30, 0x4C, 0x0E, 0x00, 0x02, 0xF7};
    struct Row {
        const char* name;
        AwaitedReply awaited;
        Bytes ring;
        Bytes accepted; // empty: none
    } rows[] = {
        {"another maker's success, then the refusal", AWAIT_STATUS, concat(other_makers_success, status_refused),
         status_refused},
        {"a universal message, then the refusal", AWAIT_STATUS, concat(universal, status_refused), status_refused},
        {"another maker's success alone", AWAIT_STATUS, other_makers_success, {}},
        // Its code is missing, but it is the maker's: judged as undefined.
        {"a cut status is still a status", AWAIT_STATUS, {0xF0, 0x42, 0x30, 0x4C, 0xF7},
         {0xF0, 0x42, 0x30, 0x4C, 0xF7}},
        {"a cut version reply, then the full one", AWAIT_VERSIONS, concat(versions_cut, versions), versions},
        {"a version reply one byte short", AWAIT_VERSIONS, versions_one_short, {}},
        {"another maker's versions", AWAIT_VERSIONS, concat(other_makers_success, versions), versions},
        {"an identity reply without its ID", AWAIT_IDENTITY, concat({0xF0, 0xF7}, identity), identity},
        {"an identity reply ending at its ID", AWAIT_IDENTITY, concat({0xF0, 0x7E, 0xF7}, identity), identity},
        {"another maker's rate change", AWAIT_RATE_CHANGE, concat(other_makers_rate_change, rate_change),
         rate_change},
        {"any message", AWAIT_ANY_MESSAGE, other_makers_success, other_makers_success},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ProtocolLine line;
        line.preload(row.ring);
        int64_t start = vm_now_us();
        // The 100 tries cover the whole wait, skipped messages included; they do not start afresh
        // after each one.
        uint8_t* result = receive_message(100, row.awaited);
        if (row.accepted.empty()) {
            EXPECT_EQ(result, nullptr);
            EXPECT_LE(vm_now_us() - start, 100 * 4000);
            // Bytes did arrive, though none formed the awaited reply; this flag keeps that apart
            // from a silent line.
            EXPECT_TRUE(reply_heard);
        } else {
            ASSERT_EQ(result, reply_buffer);
            // The offset is that of the closing 0xF7, so the length is one more: the seven-byte
            // refusal ends at offset 6.
            EXPECT_EQ(reply_end_offset + 1, static_cast<int>(row.accepted.size()));
            EXPECT_EQ(hex(reply_buffer, row.accepted.size()), hex(row.accepted));
        }
    }
}

struct StatusCase {
    const char* name;
    Bytes ring;
    // Plays the part of an earlier message's byte. 0x00 is the success code, so judging offset 5
    // of a reply that ended before it would return 0 instead of 1.
    int preset_offset_5; // -1: leave the marker
    int result;
    const char* out;
};

TEST(CheckStatus, JudgesTheCodeAtOffset5)
{
    const StatusCase rows[] = {
        {"success", {0xF0, 0x42, 0x23, 0x4C, 0x04, 0x00, 0xF7}, -1, 0, ""},
        {"format", {0xF0, 0x42, 0x23, 0x4C, 0x04, 0x01, 0xF7}, -1, 1, "\nWooooops!!! Format error occured!\n"},
        {"checksum", {0xF0, 0x42, 0x23, 0x4C, 0x04, 0x02, 0xF7}, -1, 1, "\nWooooops!!! Checksum error occured!\n"},
        {"time out", {0xF0, 0x42, 0x23, 0x4C, 0x04, 0x03, 0xF7}, -1, 1, "\nWooooops!!! Time out error occured!\n"},
        {"hardware", {0xF0, 0x42, 0x23, 0x4C, 0x04, 0x04, 0xF7}, -1, 1, "\nWooooops!!! Hardware error occured!\n"},
        {"code 5", {0xF0, 0x42, 0x23, 0x4C, 0x04, 0x05, 0xF7}, -1, 1, "\nWooooops!!! Undefined ID occured!\n"},
        {"F7 at offset 5", {0xF0, 0x42, 0x23, 0x4C, 0x04, 0xF7}, 0x00, 1, "\nWooooops!!! Undefined ID occured!\n"},
        // A reply that ended before its code has none, whatever an earlier
        // message left at offset 5: a success there is not this reply's.
        {"cut before its code", {0xF0, 0x42, 0x23, 0x4C, 0xF7}, 0x00, 1, "\nWooooops!!! Undefined ID occured!\n"},
        {"cut early", {0xF0, 0x42, 0xF7}, 0x00, 1, "\nWooooops!!! Undefined ID occured!\n"},
        // Not the instrument's: another maker's success answers nothing.
        {"another maker's success, then the refusal",
         {0xF0, 0x43, 0x23, 0x4C, 0x04, 0x00, 0xF7, 0xF0, 0x42, 0x23, 0x4C, 0x04, 0x02, 0xF7}, -1, 1,
         "\nWooooops!!! Checksum error occured!\n"},
        {"another maker's success alone", {0xF0, 0x43, 0x23, 0x4C, 0x04, 0x00, 0xF7}, -1, 1, "\nReceive Time OUT\n"},
        {"no reply", {}, -1, 1, "\nReceive Time OUT\n"},
    };
    for (const StatusCase& row : rows) {
        SCOPED_TRACE(row.name);
        // The child captures the printed verdict, and its exit code carries the return value of
        // check_status.
        ChildResult r = run_in_child([&] {
            ProtocolLine line;
            line.preload(row.ring);
            // Has to come after the line is built, since the constructor fills the buffer with the
            // marker.
            if (row.preset_offset_5 >= 0)
                reply_buffer[5] = static_cast<uint8_t>(row.preset_offset_5);
            int64_t start = vm_now_us();
            int result = check_status();
            // Standard error keeps the time apart from the text on standard output, which is
            // compared whole. The time is checked for the silent row alone.
            fprintf(stderr, "%lld", static_cast<long long>(vm_now_us() - start));
            return result;
        });
        EXPECT_EQ(r.exit_code, row.result);
        EXPECT_EQ(r.out, row.out);
        if (row.ring.empty()) {
            EXPECT_EQ(r.err, "3200000"); // 800 tries of 4 ms
        }
    }
}

} // namespace
