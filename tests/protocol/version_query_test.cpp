/*
 * Tests the version query, the link-rate handshake and the load announcement against scripted
 * replies, then the whole fallback against an emulated instrument. Scripted answers hang on the
 * peer's on_message callback and are timed from the end of the message they answer. Where the
 * program prints or may end itself, the case runs in a child that reports its findings on standard
 * error, leaving standard output to the program's own text. Exit handlers take no argument, so
 * they reach the current peer through failing_peer.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/exit.h"
#include "protocol/midi_message.h"
#include "protocol/version_query.h"
#include "serial/com_port.h"
#include "settings/run_settings.h"
#include "sim/sim_peer.h"
#include "tests/protocol/protocol_line.h"
#include "tests/support/child.h"
#include "virtual/virtual_machine.h"

namespace {

// Words on the wire, minor byte first: SYSTEM 0x0102, PCM 0, PRESET 0x0005,
// DEMO 0x8085, IPL 0x0A75.
const Bytes VERSION_REPLY = {0xF0, 0x42, 0x23, 0x4C, 0x00, 0x02, 0x01, 0x00, 0x00,
                             0x05, 0x00, 0x85, 0x80, 0x75, 0x0A, 0xF7};

// Answers the exact six-byte request and nothing else; a malformed request meets silence and so
// fails the query.
void answer_version_requests(ScriptedPeer& peer)
{
    peer.on_message = [](ScriptedPeer& p, const Bytes& m, int64_t end_us) {
        if (m == Bytes{0xF0, 0x42, 0x23, 0x4C, 0x00, 0xF7})
            p.reply(VERSION_REPLY, end_us);
    };
}

// With answer false the peer stays silent. The report has three parts divided by bars: bytes on
// the wire, the five words, and the elapsed time.
ChildResult query_in_child(int8_t kind, bool answer)
{
    return run_in_child([=] {
        ProtocolLine line;
        if (answer)
            answer_version_requests(line.peer);
        file_info.kind = kind;
        // Starts with ones, so that words left alone (0001) can be told from words cleared to
        // 0000.
        DeviceVersions versions = {{1, 1, 1, 1, 1}};
        int64_t start = vm_now_us();
        int16_t result = query_versions(&versions);
        // Taken before the drain, whose 5 ms would otherwise count as part of the query.
        int64_t elapsed = vm_now_us() - start;
        line.drain();
        fprintf(stderr, "%s | %04X %04X %04X %04X %04X | %lld", hex(line.peer.received).c_str(),
                static_cast<uint16_t>(versions.words[0]), static_cast<uint16_t>(versions.words[1]),
                static_cast<uint16_t>(versions.words[2]), static_cast<uint16_t>(versions.words[3]),
                static_cast<uint16_t>(versions.words[4]), static_cast<long long>(elapsed));
        return result;
    });
}

TEST(QueryVersions, StoresWholeWordsAndPrintsThem)
{
    ChildResult r = query_in_child(PRESET, true);
    EXPECT_EQ(r.exit_code, 0);
    // A word of 0 prints as dashes, but 0x0005 prints as 00.05. The major byte prints as a signed
    // number, so 0x80 gives -128; the minor byte prints without its top bit, so 0x85 gives 05. Two
    // digits are a minimum width: 0x75 prints as 117.
    EXPECT_EQ(r.out, "\n SYSTEM ver.=01.02"
                     "\n  PCM   ver.=--.--"
                     "\n PRESET ver.=00.05 <<"
                     "\n  DEMO  ver.=-128.05"
                     "\n  IPL   ver.=10.117");
    // Cuts off the elapsed time behind the last bar, which this test does not judge.
    EXPECT_EQ(r.err.substr(0, r.err.rfind(" | ")), "F0 42 23 4C 00 F7 | 0102 0000 0005 8085 0A75");
}

TEST(QueryVersions, MarksOnlyTheFilesKind)
{
    for (int8_t kind = SYSTEM; kind <= IPL; ++kind) {
        SCOPED_TRACE(kind);
        ChildResult r = query_in_child(kind, true);
        ASSERT_EQ(r.exit_code, 0);
        size_t mark = r.out.find(" <<");
        ASSERT_NE(mark, std::string::npos);
        // Searching on from behind the first mark shows that there is no second one.
        EXPECT_EQ(r.out.find(" <<", mark + 1), std::string::npos);
        size_t line_start = r.out.rfind('\n', mark);
        // The 2 skips the newline and one blank; the next six characters are the kind's name,
        // padded with blanks where it is shorter.
        EXPECT_EQ(r.out.substr(line_start + 2, 6), DATA_KIND_TEXT[kind]);
    }
}

TEST(QueryVersions, NoReplyStoresAndPrintsNothing)
{
    ChildResult r = query_in_child(SYSTEM, false);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    // 100 tries of 4 ms, and the request's own time on the wire.
    long long elapsed = 0;
    size_t last = r.err.rfind(" | ");
    EXPECT_EQ(r.err.substr(0, last), "F0 42 23 4C 00 F7 | 0001 0001 0001 0001 0001");
    ASSERT_EQ(sscanf(r.err.c_str() + last, " | %lld", &elapsed), 1);
    EXPECT_GE(elapsed, 400000);
    // One byte of ten bits at 38400 baud takes about 260.4 microseconds, rounded up to 261; six
    // request bytes add at most 1566.
    EXPECT_LT(elapsed, 400000 + 6 * 261);
}

// A reply that was waiting before the request (a duplicate, a late answer
// to an earlier one) answers nothing; the instrument's answer to this
// request does.
TEST(QueryVersions, OnlyAReplyAfterTheRequestAnswers)
{
    for (bool answer : {false, true}) {
        SCOPED_TRACE(answer);
        ChildResult r = run_in_child([=] {
            ProtocolLine line;
            // Two bytes of noise and then a complete version reply full of 0x09. Were it accepted,
            // the first word would read 0909 in place of 0102 or 0000.
            line.preload(concat({0x01, 0x02}, {0xF0, 0x42, 0x23, 0x4C, 0x00, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09,
                                               0x09, 0x09, 0x09, 0xF7}));
            if (answer)
                answer_version_requests(line.peer);
            file_info.kind = IPL;
            // Zeroed, so the silent case must report 0000 when nothing was stored.
            DeviceVersions versions{};
            int16_t result = query_versions(&versions);
            fprintf(stderr, "%04X", static_cast<uint16_t>(versions.words[0]));
            return result;
        });
        EXPECT_EQ(r.exit_code, answer ? 0 : 1);
        EXPECT_EQ(r.err, answer ? "0102" : "0000");
    }
}

// The instrument's side of the handshake: one scripted reply for each of the
// three messages, in order (empty: silent).
struct HandshakeScript {
    Bytes replies[3];
};

// Replies go by the order of the messages, not by their content; what was sent is checked
// separately on the wire. A fourth message would get no reply.
void answer_handshake(ScriptedPeer& peer, const HandshakeScript& script)
{
    // The script is captured by value because the callback outlives this call, and a caller may
    // pass a temporary.
    peer.on_message = [script](ScriptedPeer& p, const Bytes&, int64_t end_us) {
        size_t index = p.messages.size() - 1;
        // The reply starts 3 ms after the message ended, so the program is already waiting for it.
        if (index < 3 && !script.replies[index].empty())
            p.reply(script.replies[index], end_us + 3000);
    };
}

// The 0x5F at offset 2 names the channel. Its low four bits go into the third byte of the rate
// messages: 0x5F leads to 3F, and 0x00 leads to 30.
const Bytes IDENTITY_REPLY_5F = {0xF0, 0x7E, 0x5F, 0x06, 0x02, 0x42, 0x23, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xF7};
const Bytes RATE_REPLY = {0xF0, 0x42, 0x3F, 0x4C, 0x0E, 0x00, 0x02, 0xF7};

struct LinkRateCase {
    // Decides the last data byte of the third message: index 3 sends 04, the others send 00.
    uint8_t rate_index;
    HandshakeScript script;
    const char* wire;
};

TEST(SwitchLinkRate, SendsTheHandshakeForEachRate)
{
    // 7 + 33 + 1 = 41 bytes, longer than the reply buffer; the bytes that are judged lie at its
    // start and are still kept.
    const Bytes long_rate_reply = concat({0xF0, 0x42, 0x30, 0x4C, 0x0E, 0x00, 0x02}, concat(Bytes(33, 0x11), {0xF7}));
    const LinkRateCase rows[] = {
        {1, {{IDENTITY_REPLY_5F, RATE_REPLY, RATE_REPLY}},
         "F0 7E 7F 06 01 F7 F0 42 3F 4C 02 7F F7 F0 42 3F 4C 02 00 F7"},
        {2, {{IDENTITY_REPLY_5F, RATE_REPLY, RATE_REPLY}},
         "F0 7E 7F 06 01 F7 F0 42 3F 4C 02 7F F7 F0 42 3F 4C 02 00 F7"},
        {3, {{IDENTITY_REPLY_5F, RATE_REPLY, RATE_REPLY}},
         "F0 7E 7F 06 01 F7 F0 42 3F 4C 02 7F F7 F0 42 3F 4C 02 04 F7"},
        {4, {{IDENTITY_REPLY_5F, RATE_REPLY, RATE_REPLY}},
         "F0 7E 7F 06 01 F7 F0 42 3F 4C 02 7F F7 F0 42 3F 4C 02 00 F7"},
        // Only offset 2 of the identity reply and offsets 4 to 6 of a
        // rate-change reply count, whatever the length; a rate-change reply
        // is the maker's own (0x42 at offset 1).
        {3, {{{0xF0, 0x7E, 0x00, 0xF7}, long_rate_reply, {0x7F, 0xF0, 0x42, 0x00, 0x00, 0x0E, 0x00, 0x02, 0xF7}}},
         "F0 7E 7F 06 01 F7 F0 42 30 4C 02 7F F7 F0 42 30 4C 02 04 F7"},
    };
    for (const LinkRateCase& row : rows) {
        SCOPED_TRACE(row.wire);
        SCOPED_TRACE(static_cast<int>(row.rate_index));
        ProtocolLine line;
        run_settings.rate_index = row.rate_index;
        // A stale identity reply naming another channel: the handshake
        // empties the ring before it asks.
        line.preload({0xF0, 0x7E, 0x01, 0x06, 0x02, 0xF7});
        answer_handshake(line.peer, row.script);
        switch_link_rate(false);
        // Read before the drain, so that its 5 ms do not count towards the settling wait.
        int64_t returned_at = vm_now_us();
        line.drain();
        EXPECT_EQ(hex(line.peer.received), row.wire);
        // The last reply's bytes ended well before the 1.8 s settling wait.
        ASSERT_EQ(line.peer.message_end_at.size(), 3u);
        int64_t since_last_request = returned_at - line.peer.message_end_at[2];
        // Measured from the end of the third request. The 50 ms of slack cover the reply's 3 ms
        // delay, its bytes on the wire and the polling.
        EXPECT_GE(since_last_request, 1800000);
        EXPECT_LT(since_last_request, 1800000 + 50000);
    }
}

// Points at a peer local to the child's function, so it may be read only until that function
// returns.
ScriptedPeer* failing_peer;

// The number of messages sent shows at which step the handshake gave up.
void report_messages_sent()
{
    fprintf(stderr, "messages=%zu", failing_peer->messages.size());
}

struct FailureCase {
    const char* name;
    HandshakeScript script;
    // 1 means it ended at the identity reply, 2 at the first rate reply and 3 at the second; no
    // further message may follow a failure.
    size_t messages_sent;
    bool versions_unheard = false;
    const char* err_before = ""; // what standard error shows before the count
};

const char* const NO_REPLY_ON_COM1 = "dumputil: no reply on COM1 (virtual). Set DUMPUTIL_COM1 to the instrument's "
                                     "port; dumputil-ports lists them.\n";

TEST(SwitchLinkRate, EachFailurePointEndsTheProgram)
{
    // Each of these three differs from the accepted 0E 00 02 in one byte, so each of the offsets
    // 4, 5 and 6 is shown to matter by itself.
    const Bytes wrong_4 = {0xF0, 0x42, 0x3F, 0x4C, 0x0F, 0x00, 0x02, 0xF7};
    const Bytes wrong_5 = {0xF0, 0x42, 0x3F, 0x4C, 0x0E, 0x01, 0x02, 0xF7};
    const Bytes wrong_6 = {0xF0, 0x42, 0x3F, 0x4C, 0x0E, 0x00, 0x03, 0xF7};
    // Ends at offset 5, before all three judged bytes have arrived.
    const Bytes short_reply = {0xF0, 0x42, 0x3F, 0x4C, 0x0E, 0xF7};
    const FailureCase rows[] = {
        {"no identity reply", {{{}, RATE_REPLY, RATE_REPLY}}, 1},
        {"no first reply", {{IDENTITY_REPLY_5F, {}, RATE_REPLY}}, 2},
        {"first wrong at 4", {{IDENTITY_REPLY_5F, wrong_4, RATE_REPLY}}, 2},
        {"first wrong at 5", {{IDENTITY_REPLY_5F, wrong_5, RATE_REPLY}}, 2},
        {"first wrong at 6", {{IDENTITY_REPLY_5F, wrong_6, RATE_REPLY}}, 2},
        {"first too short", {{IDENTITY_REPLY_5F, short_reply, RATE_REPLY}}, 2},
        {"no second reply", {{IDENTITY_REPLY_5F, RATE_REPLY, {}}}, 3},
        {"second wrong", {{IDENTITY_REPLY_5F, RATE_REPLY, wrong_6}}, 3},
        // The first reply's 0E 00 02 still stand at offsets 4 to 6.
        {"second ends before its offsets", {{IDENTITY_REPLY_5F, RATE_REPLY, {0xF0, 0x42, 0x3F, 0xF7}}}, 3},
        // After a version query that heard nothing, silence names the port;
        // an instrument that sent anything at all is there.
        {"not a byte back at all", {{{}, RATE_REPLY, RATE_REPLY}}, 1, true, NO_REPLY_ON_COM1},
        {"noise for the identity reply", {{{0x01, 0x7F, 0x02}, RATE_REPLY, RATE_REPLY}}, 1, true},
        {"identity answered after a silent version query", {{IDENTITY_REPLY_5F, {}, RATE_REPLY}}, 2, true},
    };
    for (const FailureCase& row : rows) {
        SCOPED_TRACE(row.name);
        ChildResult r = run_in_child([&] {
            ProtocolLine line;
            run_settings.rate_index = 3;
            run_settings.port = 1;
            answer_handshake(line.peer, row.script);
            failing_peer = &line.peer;
            // Registered before the call, because a failing handshake does not return from it.
            exit_register(report_messages_sent);
            switch_link_rate(row.versions_unheard);
            // Reached if the handshake wrongly succeeds; the exit code 0 then fails the comparison
            // below.
            return 0;
        });
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, "\nCommunication Error\n");
        // The port hint is expected ahead of the count, as it is printed before the exit handlers
        // run.
        EXPECT_EQ(r.err, row.err_before + ("messages=" + std::to_string(row.messages_sent)));
    }
}

struct PrepareCase {
    const char* name;
    int8_t kind;
    Bytes reply; // empty: silent
    int exit_code;
    const char* out;
};

// The announcement must be on the wire in every row, refused and unanswered ones included; the
// outcome differs in the exit code and the printed text.
TEST(PrepareLoad, AnnouncesTheKindAndEndsTheProgramOnFailure)
{
    const PrepareCase rows[] = {
        {"accepted", SYSTEM, {0xF0, 0x42, 0x23, 0x4C, 0x02, 0x00, 0xF7}, 0, ""},
        {"accepted ipl", IPL, {0xF0, 0x42, 0x23, 0x4C, 0x02, 0x00, 0xF7}, 0, ""},
        {"refused", DEMO, {0xF0, 0x42, 0x23, 0x4C, 0x02, 0x04, 0xF7}, 1, "\nWooooops!!! Hardware error occured!\n"},
        {"silent", PCM, {}, 1, "\nReceive Time OUT\n"},
    };
    for (const PrepareCase& row : rows) {
        SCOPED_TRACE(row.name);
        ChildResult r = run_in_child([&] {
            ProtocolLine line;
            // One message is expected, so only the first slot of the script is filled.
            answer_handshake(line.peer, HandshakeScript{{row.reply, {}, {}}});
            failing_peer = &line.peer;
            // The peer's bytes are reported on every way out; a failure
            // exits from inside prepare_load.
            static auto report = [] {
                if (failing_peer != nullptr)
                    fprintf(stderr, "%s", hex(failing_peer->received).c_str());
                // Cleared after printing: when the load is accepted the report is called directly,
                // and the handler that runs at exit must neither print a second time nor touch a
                // peer that is gone.
                failing_peer = nullptr;
            };
            // The handler can do without a capture because report is static.
            exit_register([] { report(); });
            prepare_load(row.kind);
            report();
            return 0;
        });
        EXPECT_EQ(r.exit_code, row.exit_code);
        EXPECT_EQ(r.out, row.out);
        char wire[32];
        // The kind itself is the byte before the closing F7.
        snprintf(wire, sizeof wire, "F0 42 23 4C 02 %02X F7", row.kind);
        EXPECT_EQ(r.err, wire);
    }
}

} // namespace

namespace {

// The fallback as the load runs it, against the emulated instrument at
// 38 400 baud, for each chosen rate: the first query (answered only at
// 38 400), the handshake at 38 400, then the query at the chosen rate.
TEST(SwitchLinkRate, TheEmulatedInstrumentFollowsToEachRate)
{
    // Both tables are indexed by rate_index, which starts at 1; entry 0 is a filler. They must
    // stay in step: index 3 opens with code 5 and expects 57600.
    const int16_t speed_code[5] = {0, 3, 4, 5, 6};
    const uint32_t baud[5] = {0, 28800, 38400, 57600, 115200};
    for (uint8_t rate_index = 1; rate_index <= 4; ++rate_index) {
        SCOPED_TRACE(static_cast<int>(rate_index));
        ChildResult r = run_in_child([&] {
            vm_start();
            // The channel is set to 9, so the handshake has to take it from the identity reply to
            // be understood.
            SimPeer sim(1, {"--rate", "38400", "--channel", "9", "--versions", "SYSTEM=2.01,IPL=1.05"});
            // Attached before the port is opened, in the order ProtocolLine also follows.
            vm_attach_peer(1, &sim);
            run_settings.rate_index = rate_index;
            file_info.kind = SYSTEM;
            DeviceVersions versions{};
            com_open(1, speed_code[rate_index], '-');
            bool first_unheard = false;
            int first = query_versions(&versions, &first_unheard);
            com_close();
            // The handshake runs at 38400 for each index, even for index 2, where the first query
            // has already succeeded.
            com_open(1, 4, '-');
            switch_link_rate(first_unheard);
            com_close();
            com_open(1, speed_code[rate_index], '-');
            int second = query_versions(&versions);
            com_close();
            fprintf(stderr, "%d %d %u", first, second, sim.instrument().rate);
            return 0;
        });
        char expected[32];
        // The first query succeeds (0) at index 2 alone, where the chosen rate is the one the
        // instrument starts with; the second must succeed for each index. The last number is the
        // rate the instrument itself ended at.
        snprintf(expected, sizeof expected, "%d 0 %u", rate_index == 2 ? 0 : 1, baud[rate_index]);
        EXPECT_EQ(r.err, expected);
    }
}

} // namespace
