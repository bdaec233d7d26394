/*
 * Checks the simulated instrument at byte level, along with the parsing of its options. A Bench is
 * built from command-line words, sends messages at a chosen host rate and gives back the replies;
 * its instrument, b.in, records packets, rates and fired faults for the tests to inspect. A load
 * is a prepare message followed by blocks numbered downwards to 0, and a status reply has its code
 * at byte 5. Some tests feed single bytes through instrument_byte, because what they check happens
 * in the middle of a message. State carries over between messages, so table rows get a Bench of
 * their own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/instrument.h"
#include "sim/sim_options.h"
#include "tests/sim/sim_bench.h"

namespace {

// Without options the instrument listens at 38400 baud. At another rate it must not only stay
// silent: bytes_ignored has to count the whole request.
TEST(InstrumentRate, AnswersOnlyAtItsOwnRate)
{
    struct Row {
        std::vector<std::string> words;
        uint32_t host;
        bool answers;
    };
    const Row rows[] = {
        {{}, 38400, true},
        {{}, 115200, false},
        {{}, 28800, false},
        {{"--rate", "115200"}, 115200, true},
        {{"--rate", "28800"}, 28800, true},
        {{"--rate", "28800"}, 38400, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.words) + " host " + std::to_string(r.host));
        Bench b(r.words);
        EXPECT_EQ(!b.ask(VERSION_REQUEST, r.host).empty(), r.answers);
        EXPECT_EQ(b.in.bytes_ignored, r.answers ? 0u : VERSION_REQUEST.size());
    }
}

TEST(InstrumentRate, SecondRateChangeSetsTheRate)
{
    struct Row {
        std::vector<std::string> words;
        uint8_t value;
        uint32_t host_after;
        bool answers;
    };
    // Value 0x04 means 57600 baud. Value 0x00 names no rate: the instrument adopts the rate of the
    // host's next message, keeps 38400 under --strict-rate, and takes the configured host rate
    // when a device is given.
    const Row rows[] = {
        {{}, 0x04, 57600, true},
        {{}, 0x04, 115200, false},
        {{}, 0x00, 115200, true}, // follows the host's next message
        {{}, 0x00, 28800, true},
        {{"--strict-rate"}, 0x00, 115200, false},
        {{"--strict-rate"}, 0x00, 38400, true},
        {{"--device", "/dev/null"}, 0x00, 115200, true}, // the host rate, 115 200 by default
        {{"--device", "/dev/null"}, 0x00, 57600, false},
        {{"--device", "/dev/null", "--host-rate", "28800"}, 0x00, 28800, true},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.words) + " value " + std::to_string(r.value) + " host " +
                     std::to_string(r.host_after));
        Bench b(r.words);
        b.handshake(r.value);
        EXPECT_EQ(!b.ask(VERSION_REQUEST, r.host_after).empty(), r.answers);
    }
}

TEST(InstrumentRate, RateChangesOnlyAfterTheFirstMessageAndReplyGoesOutFirst)
{
    Bench b;
    // A lone second message does not change the rate.
    ASSERT_FALSE(b.ask(rate_change(0, 0x04), 38400).empty());
    EXPECT_FALSE(b.ask(VERSION_REQUEST, 38400).empty());
    ASSERT_FALSE(b.ask(rate_change(0, 0x7F), 38400).empty());
    // The 0x7F above was the first message of the pair, and this 0x04 is the second. The reply
    // still goes out at the old rate, and rate_after says that the line changes to 57600 once it
    // is out.
    auto replies = b.send(rate_change(0, 0x04), 38400);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].rate_after, 57600u);
    EXPECT_EQ(Bytes(replies[0].bytes.begin() + 4, replies[0].bytes.begin() + 7), (Bytes{0x0E, 0x00, 0x02}));
    EXPECT_EQ(b.in.rates_used, (std::vector<uint32_t>{38400, 57600}));
}

TEST(InstrumentReplies, LayoutsCarryWhatTheHostReads)
{
    Bench b({"--channel", "11", "--versions", "SYSTEM=2.01,PCM=1.00,PRESET=0,DEMO=0.07,IPL=1.05"});
    Bytes v = b.ask(VERSION_REQUEST, 38400);
    ASSERT_EQ(v.size(), 16u);
    // Each version takes two bytes, the part after the point first: 2.01 becomes 0x01, 0x02 and
    // 0.07 becomes 0x07, 0x00. Five versions fill offsets 5 to 14.
    EXPECT_EQ(Bytes(v.begin() + 5, v.begin() + 15),
              (Bytes{0x01, 0x02, 0x00, 0x01, 0x00, 0x00, 0x07, 0x00, 0x05, 0x01}));
    EXPECT_EQ(v.back(), 0xF7);

    Bytes id = b.ask(IDENTITY_REQUEST, 38400);
    ASSERT_GE(id.size(), 6u);
    EXPECT_EQ(Bytes(id.begin(), id.begin() + 6), (Bytes{0xF0, 0x7E, 0x0B, 0x06, 0x02, 0x42}));
    EXPECT_EQ(id.back(), 0xF7);

    // Rate changes are answered on the instrument's own channel only.
    EXPECT_TRUE(b.ask(rate_change(0, 0x7F), 38400).empty());
    Bytes rc = b.ask(rate_change(11, 0x7F), 38400);
    // The channel sits in the low half of the third byte: 0x30 + 11 = 0x3B.
    EXPECT_EQ(rc, (Bytes{0xF0, 0x42, 0x3B, 0x4C, 0x0E, 0x00, 0x02, 0xF7}));

    Bytes st = b.ask(prepare(1), 38400);
    EXPECT_EQ(st, (Bytes{0xF0, 0x42, 0x3B, 0x4C, 0x41, 0x00, 0xF7}));
    EXPECT_EQ(b.ask(prepare(5), 38400)[5], 0x01); // no such kind

    // These two get no reply; the flags below show that they arrived.
    EXPECT_TRUE(b.ask(RESTART, 38400).empty());
    EXPECT_TRUE(b.ask(FACTORY, 38400).empty());
    EXPECT_TRUE(b.in.restart_seen);
    EXPECT_TRUE(b.in.factory_seen);
}

TEST(InstrumentLoad, GoodLoadIsKeptAndSavedAsTheUsersFile)
{
    struct Row {
        size_t length;
        bool ipl;
        size_t packets;
    };
    // The stream is the file plus one checksum byte, cut into packets of 1024. So 1023 bytes fit
    // one packet, 1024 need two because of the 1025th byte, and 8300 need nine, as 8 * 1024 = 8192
    // is less than 8301.
    for (Row r : {Row{8, false, 1}, Row{1023, false, 1}, Row{1024, false, 2}, Row{2500, false, 3},
                  Row{8300, true, 9}}) {
        SCOPED_TRACE(r.length);
        Bench b(r.ipl ? std::vector<std::string>{"--ipl"} : std::vector<std::string>{});
        Bytes file = sim_file(r.length);
        if (r.ipl)
            file[0] = 0xFF; // an IPL image's leading bytes are sent as they are
        ASSERT_EQ(b.ask(prepare(0), 38400)[5], 0x00);
        auto blocks = sim_packets(sim_stream(file, r.ipl));
        ASSERT_EQ(blocks.size(), r.packets);
        EXPECT_EQ(b.load(blocks, 38400), std::vector<int>(r.packets, 0));
        EXPECT_TRUE(b.in.load_intact);
        EXPECT_EQ(b.in.total_verdict, 1);
        // The saved image leaves out the checksum byte, so it equals the file and not the stream.
        EXPECT_EQ(instrument_saved_image(b.in), file);
        ASSERT_EQ(b.in.packets.size(), r.packets);
        EXPECT_EQ(b.in.packets.back().number, 0);
        // A block after the load belongs to no load.
        EXPECT_EQ(b.ask(blocks.back(), 38400)[5], 0x01);
        EXPECT_TRUE(b.in.load_intact);
    }
}

TEST(InstrumentLoad, FaultsGetTheirStatusAndEndTheLoad)
{
    Bytes stream = sim_stream(sim_file(2500));
    auto good = sim_packets(stream); // numbers 2, 1, 0
    // The bit is flipped before the stream is packed, so each packet's own checksum is right and
    // only the total at packet 0 fails. The packet checksum row instead changes a finished block.
    Bytes bad_total = stream;
    bad_total[100] ^= 0x01;
    // 1000 bytes in a block numbered 1: only packet 0 may be shorter than 1024.
    Bytes short_first = Bytes(stream.begin(), stream.begin() + 1000);
    struct Row {
        const char* what;
        std::vector<Bytes> blocks;
        std::vector<int> codes;
        std::vector<std::string> words;
    };
    // Code 1 answers a block that does not fit the sequence, code 2 a wrong checksum. The same
    // good blocks fail their total under --ipl, since an IPL load must sum to another value.
    const Row rows[] = {
        {"number skipped", {good[0], good[2]}, {0, 1}, {}},
        {"number repeated", {good[0], good[0]}, {0, 1}, {}},
        {"packet checksum", {good[0], [&] { Bytes m = good[1]; m[20] ^= 0x01; return m; }()}, {0, 2}, {}},
        {"total checksum", sim_packets(bad_total), {0, 0, 2}, {}},
        {"sum of 0xFF with --ipl", good, {0, 0, 2}, {"--ipl"}},
        {"short packet before the last", {sim_block(1, short_first)}, {1}, {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        Bench b(r.words);
        ASSERT_EQ(b.ask(prepare(0), 38400)[5], 0x00);
        EXPECT_EQ(b.load(r.blocks, 38400), r.codes);
        EXPECT_FALSE(b.in.load_intact);
        EXPECT_TRUE(b.in.load_ended);
        // Once packet 0 came, its checksum byte is no part of the saved file.
        if (b.in.total_verdict >= 0) {
            EXPECT_EQ(instrument_saved_image(b.in).size(), stream.size() - 1);
        }
    }
}

TEST(InstrumentTiming, RepliesStartAfterTheirProcessingTime)
{
    struct Row {
        std::vector<std::string> words;
        int64_t version_after_us;
        int64_t status_after_us;
    };
    // --ack-ms replaces the 5 ms that a status takes and leaves version replies alone, while
    // --reply-delay-ms is added to both: 5000 + 300000 = 305000.
    const Row rows[] = {
        {{}, REPLY_LATENCY_US, 5000},
        {{"--ack-ms", "40"}, REPLY_LATENCY_US, 40000},
        {{"--reply-delay-ms", "300"}, REPLY_LATENCY_US + 300000, 305000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.words));
        Bench b(r.words);
        auto v = b.send(VERSION_REQUEST, 38400);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_EQ(v[0].at_us - b.t_us, r.version_after_us);
        // No prepare came first; the block is answered all the same, which is enough to time a
        // status.
        auto s = b.send(EXAMPLE_BLOCK, 38400);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].at_us - b.t_us, r.status_after_us);
        EXPECT_EQ(b.in.packets[0].reply_us, s[0].at_us);
    }
}

// What the host's receiver keeps of a reply: from the first 0xF0, real-time
// bytes dropped.
Bytes as_received(const Bytes& wire)
{
    Bytes kept;
    for (uint8_t byte : wire) {
        if (kept.empty() && byte != 0xF0)
            continue;
        if (byte < 0xF8)
            kept.push_back(byte);
    }
    return kept;
}

TEST(InstrumentFaults, ReplyShapesKeepTheOffsetsTheHostReads)
{
    Bytes plain = Bench().ask(VERSION_REQUEST, 38400);
    struct Row {
        std::vector<std::string> words;
        size_t wire_size;
    };
    // A version reply has 16 bytes. --realtime puts one byte between each two, 16 + 15 = 31, and
    // --noise 5 sends five ahead, 21 in all.
    const Row rows[] = {
        {{"--realtime"}, plain.size() * 2 - 1},
        {{"--noise", "5"}, plain.size() + 5},
        {{"--long-replies"}, static_cast<size_t>(LONG_REPLY_BYTES)},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.words));
        Bench b(r.words);
        Bytes wire = b.ask(VERSION_REQUEST, 38400);
        EXPECT_EQ(wire.size(), r.wire_size);
        EXPECT_NE(wire, plain);
        Bytes got = as_received(wire);
        ASSERT_GE(got.size(), plain.size());
        // Byte 15 is the closing 0xF7 in the plain reply, but a long reply goes on there, so only
        // the first 15 are compared.
        EXPECT_EQ(Bytes(got.begin(), got.begin() + 15), Bytes(plain.begin(), plain.begin() + 15));
        EXPECT_EQ(got.back(), 0xF7);
        EXPECT_EQ(b.in.faults_fired, static_cast<uint32_t>(FAULT_REPLY_SHAPE));
    }
    Bench b({"--noise", "5"});
    Bytes wire = b.ask(VERSION_REQUEST, 38400);
    // Noise containing 0xF0 would look like the start of a reply and shift the offsets after it.
    for (int i = 0; i < 5; ++i)
        EXPECT_NE(wire[i], 0xF0);
}

TEST(InstrumentFaults, ScriptedFaultsFireWhereScripted)
{
    auto blocks = sim_packets(sim_stream(sim_file(2500))); // 2, 1, 0
    struct Row {
        std::vector<std::string> words;
        int prepare_code;
        std::vector<int> codes;
        uint32_t fired;
    };
    // A code of -1 means that no status code came back. Options name packets by number, counting
    // down 2, 1, 0: --packet-status 1=3 fails packet 1, and packet 0 then gets 1 as the load is
    // over. A dropped reply differs, for the packet is kept and packet 0 still succeeds. No packet
    // 7 occurs in this load, so faults set on it stay unfired.
    const Row rows[] = {
        {{"--silent"}, -1, {-1, -1, -1}, FAULT_SILENT},
        {{"--silent-at", "38400"}, -1, {-1, -1, -1}, FAULT_SILENT_AT_RATE},
        {{"--silent-at", "57600"}, 0, {0, 0, 0}, 0},
        // The unanswered preparation opens no load: the first block does.
        {{"--silent-first", "1"}, -1, {0, 0, 0}, FAULT_SILENT_FIRST},
        // Packet 2 went unanswered and unkept, so the total fails at packet 0.
        {{"--silent-first", "2"}, -1, {-1, 0, 2}, FAULT_SILENT_FIRST},
        {{"--prepare-status", "4"}, 4, {0, 0, 0}, FAULT_PREPARE_STATUS},
        {{"--packet-status", "1=3"}, 0, {0, 3, 1}, FAULT_PACKET_STATUS},
        {{"--packet-status=0=0x7F"}, 0, {0, 0, 0x7F}, FAULT_PACKET_STATUS},
        {{"--drop-reply", "1"}, 0, {0, -1, 0}, FAULT_DROP_REPLY},
        {{"--drop-reply", "7"}, 0, {0, 0, 0}, 0},
        {{"--cut-status", "1"}, 0, {0, -1, 1}, FAULT_CUT_STATUS},
        {{"--cut-status", "7"}, 0, {0, 0, 0}, 0},
        {{"--cut-status", "1", "--drop-reply", "1"}, 0, {0, -1, 0}, FAULT_DROP_REPLY},
        {{"--double-replies"}, 0, {0, 0, 0}, FAULT_DOUBLE_REPLIES},
        {{"--reply-jitter-ms", "9"}, 0, {0, 0, 0}, FAULT_REPLY_JITTER},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.words));
        Bench b(r.words);
        Bytes p = b.ask(prepare(0), 38400);
        EXPECT_EQ(p.size() > 5 ? p[5] : -1, r.prepare_code);
        EXPECT_EQ(b.load(blocks, 38400), r.codes);
        EXPECT_EQ(b.in.faults_fired, r.fired);
        // What fired must also be something that the options asked for.
        EXPECT_EQ(b.in.faults_fired & instrument_faults_scripted(b.in.config), r.fired);
    }
}

TEST(InstrumentFaults, CutStatusReplyLosesItsCodesAndEndsTheLoad)
{
    Bytes file = sim_file(2500);
    auto blocks = sim_packets(sim_stream(file)); // 2, 1, 0
    // A status reply without its 0x41 and code, so index 5 lies past the end.
    const Bytes cut = {0xF0, 0x42, 0x30, 0x4C, 0xF7};
    struct Row {
        std::vector<std::string> words;
        size_t cut_at;         // index into blocks
        uint8_t verdict;       // the instrument's own, kept in the record
        size_t wire_size;      // of the cut reply
    };
    const Row rows[] = {
        {{"--cut-status", "1"}, 1, 0x00, 5},
        {{"--cut-status", "1", "--packet-status", "1=2"}, 1, 0x02, 5},
        {{"--cut-status", "2"}, 0, 0x00, 5},
        {{"--cut-status", "0"}, 2, 0x00, 5},
        {{"--cut-status", "1", "--long-replies"}, 1, 0x00, 5}, // not padded back to a code
        {{"--cut-status", "1", "--realtime"}, 1, 0x00, 9},
        {{"--cut-status", "1", "--noise", "3"}, 1, 0x00, 8},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::PrintToString(r.words));
        Bench b(r.words);
        Bytes before = b.ask(prepare(0), 38400);
        ASSERT_EQ(as_received(before)[5], 0x00);
        // With cut_at 0 the loop does nothing and before stays the prepare reply, which is a
        // success too.
        for (size_t i = 0; i < r.cut_at; ++i)
            before = b.ask(blocks[i], 38400);
        Bytes wire = b.ask(blocks[r.cut_at], 38400);
        EXPECT_EQ(wire.size(), r.wire_size);
        EXPECT_EQ(as_received(wire), cut);
        // Over the reply before it, a host's buffer still reads success at 5.
        Bytes stale = as_received(before);
        std::copy(cut.begin(), cut.end(), stale.begin());
        EXPECT_EQ(stale[5], 0x00);

        const PacketRecord& p = b.in.packets.back();
        EXPECT_TRUE(p.reply_cut);
        EXPECT_EQ(p.status, r.verdict);
        EXPECT_GE(p.reply_us, 0);
        EXPECT_TRUE(b.in.load_ended);
        EXPECT_FALSE(b.in.load_intact);
        // Masked, because --packet-status, --long-replies, --realtime and --noise set fault bits
        // of their own in some rows.
        EXPECT_EQ(b.in.faults_fired & FAULT_CUT_STATUS, static_cast<uint32_t>(FAULT_CUT_STATUS));
        // The load is over: what follows belongs to none.
        if (r.cut_at + 1 < blocks.size()) {
            EXPECT_EQ(as_received(b.ask(blocks[r.cut_at + 1], 38400))[5], 0x01);
        }
    }
    // Packet 0 whole and good, its reply cut: every byte came, yet not intact.
    Bench b({"--cut-status", "0"});
    b.ask(prepare(0), 38400);
    b.load(blocks, 38400);
    EXPECT_EQ(b.in.total_verdict, 1);
    EXPECT_FALSE(b.in.load_intact);
    EXPECT_EQ(instrument_saved_image(b.in), file);
}

TEST(InstrumentFaults, DoubleRepliesSendEveryReplyTwiceBackToBack)
{
    const Bytes block = sim_packets(sim_stream(sim_file(8)))[0];
    struct Row {
        const char* what;
        std::vector<Bytes> before; // to bring the instrument where the message is answered
        Bytes message;
    };
    const Row rows[] = {
        {"versions", {}, VERSION_REQUEST},
        {"identity", {}, IDENTITY_REQUEST},
        {"first rate change", {}, rate_change(0, 0x7F)},
        {"second rate change", {rate_change(0, 0x7F)}, rate_change(0, 0x04)},
        {"prepare status", {}, prepare(0)},
        {"packet status", {prepare(0)}, block},
    };
    struct Shape {
        std::vector<std::string> words;
        long noise; // bytes before the reply, sent once
    };
    const Shape shapes[] = {{{}, 0}, {{"--realtime"}, 0}, {{"--noise", "3"}, 3}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        for (const Shape& shape : shapes) {
            SCOPED_TRACE(testing::PrintToString(shape.words));
            // Two instruments get the same messages and differ only in --double-replies, so the
            // first one's reply is the model for the second's.
            Bench plain(shape.words);
            std::vector<std::string> words = shape.words;
            words.push_back("--double-replies");
            Bench twice(words);
            for (const Bytes& m : r.before) {
                plain.ask(m, 38400);
                twice.ask(m, 38400);
            }
            auto one = plain.send(r.message, 38400);
            auto two = twice.send(r.message, 38400);
            ASSERT_EQ(one.size(), 1u);
            ASSERT_EQ(two.size(), 1u); // one write: nothing can come between the copies
            // Noise goes out once, ahead of the pair: with --noise 3 the expected bytes are noise,
            // reply, reply. Real-time bytes are part of the reply and are doubled with it.
            Bytes reply(one[0].bytes.begin() + shape.noise, one[0].bytes.end());
            Bytes expected = one[0].bytes;
            expected.insert(expected.end(), reply.begin(), reply.end());
            EXPECT_EQ(two[0].bytes, expected);
            EXPECT_EQ(two[0].at_us, one[0].at_us);
            EXPECT_EQ(two[0].rate_after, one[0].rate_after);
            EXPECT_EQ(twice.in.faults_fired & FAULT_DOUBLE_REPLIES, static_cast<uint32_t>(FAULT_DOUBLE_REPLIES));
        }
    }
}

TEST(InstrumentTiming, ReplyJitterIsUniformInWholeMillisecondsAndRepeatsBySeed)
{
    // The extra delay of each of count version replies, in ms.
    auto delays = [](const std::vector<std::string>& words, int count) {
        Bench b(words);
        std::vector<int64_t> ms;
        for (int i = 0; i < count; ++i) {
            auto replies = b.send(VERSION_REQUEST, 38400);
            // ASSERT_EQ would not compile in a lambda that returns a value, so at(0) below covers
            // the empty case by throwing.
            EXPECT_EQ(replies.size(), 1u);
            int64_t extra_us = replies.at(0).at_us - b.t_us - REPLY_LATENCY_US;
            EXPECT_EQ(extra_us % 1000, 0);
            ms.push_back(extra_us / 1000);
        }
        return ms;
    };
    // 4200 replies over the 21 values 0 to 20 give 200 each on average. The seed is the default
    // one, so the counts do not vary from run to run.
    std::vector<int64_t> d = delays({"--reply-jitter-ms", "20"}, 4200);
    std::vector<int> seen(21, 0);
    int64_t sum = 0;
    for (int64_t v : d) {
        ASSERT_GE(v, 0);
        ASSERT_LE(v, 20);
        ++seen[static_cast<size_t>(v)];
        sum += v;
    }
    // 200 expected for each of 0..20 ms.
    for (int n : seen)
        EXPECT_GT(n, 140);
    // 10 is the middle of 0 to 20. The standard error of this mean is about 0.09, which leaves 0.5
    // a wide margin.
    EXPECT_NEAR(static_cast<double>(sum) / static_cast<double>(d.size()), 10.0, 0.5);

    // Seed 1 repeats the default run, and seed 2 must not.
    EXPECT_EQ(delays({"--reply-jitter-ms", "20", "--seed", "1"}, 50), std::vector<int64_t>(d.begin(), d.begin() + 50));
    EXPECT_NE(delays({"--reply-jitter-ms", "20", "--seed", "2"}, 50), std::vector<int64_t>(d.begin(), d.begin() + 50));

    // On top of the processing time and the fixed delay, for status replies too.
    Bench b({"--reply-jitter-ms", "20", "--reply-delay-ms", "300"});
    for (int i = 0; i < 50; ++i) {
        auto s = b.send(prepare(0), 38400);
        ASSERT_EQ(s.size(), 1u);
        // 5 ms for the status plus 300 ms of fixed delay, then 0 to 20 ms of jitter: 305000 to
        // 325000.
        EXPECT_GE(s[0].at_us - b.t_us, 305000);
        EXPECT_LE(s[0].at_us - b.t_us, 325000);
    }
    EXPECT_EQ(delays({"--reply-jitter-ms", "0"}, 5), std::vector<int64_t>(5, 0));
}

TEST(InstrumentFaults, VanishesWhilePacketComesIn)
{
    Bench b({"--vanish-at", "1"});
    auto blocks = sim_packets(sim_stream(sim_file(2500)));
    b.ask(prepare(0), 38400);
    EXPECT_EQ(b.ask(blocks[0], 38400)[5], 0x00);
    const Bytes& one = blocks[1];
    // Seven bytes bring packet 1 in as far as its number, which is when the instrument can tell
    // that it has to vanish. The byte after them returns false, and no reply is left waiting.
    for (size_t i = 0; i < 7; ++i)
        instrument_byte(b.in, one[i], 38400, ++b.t_us);
    EXPECT_TRUE(b.in.vanish_now);
    EXPECT_TRUE(b.in.vanished);
    EXPECT_FALSE(instrument_byte(b.in, one[7], 38400, ++b.t_us));
    EXPECT_TRUE(instrument_take_replies(b.in).empty());
    EXPECT_EQ(b.in.faults_fired, static_cast<uint32_t>(FAULT_VANISH));
}

// The faults of a hostile instrument: replies that come before the
// request is in, come twice, are not the instrument's own, or are cut.
TEST(InstrumentFaults, HostileRepliesGoOutAsScripted)
{
    auto blocks = sim_packets(sim_stream(sim_file(2500)));
    {
        // A success while packet 1 is still coming in, right after its number.
        Bench b({"--early-status", "1"});
        b.ask(prepare(0), 38400);
        b.ask(blocks[0], 38400);
        // The bytes are fed by hand to stop short of the block's data, so the reply is there
        // before the packet is complete.
        for (size_t i = 0; i < 7; ++i)
            instrument_byte(b.in, blocks[1][i], 38400, ++b.t_us);
        auto early = instrument_take_replies(b.in);
        ASSERT_EQ(early.size(), 1u);
        EXPECT_EQ(early[0].bytes, (Bytes{0xF0, 0x42, 0x30, 0x4C, 0x41, 0x00, 0xF7}));
        EXPECT_EQ(b.in.faults_fired, static_cast<uint32_t>(FAULT_EARLY_STATUS));
    }
    {
        // Every status reply once more, 30 ms after it.
        Bench b({"--late-copy-ms", "30"});
        auto replies = b.send(prepare(0), 38400);
        ASSERT_EQ(replies.size(), 2u);
        EXPECT_EQ(replies[1].bytes, replies[0].bytes);
        EXPECT_EQ(replies[1].at_us - replies[0].at_us, 30000);
        // Only status replies are copied, so the version reply comes alone.
        EXPECT_EQ(b.send(VERSION_REQUEST, 38400).size(), 1u);
    }
    {
        // Foreign messages before every reply but the identity reply's.
        Bench b({"--foreign-messages"});
        Bytes versions = b.ask(VERSION_REQUEST, 38400);
        // Two foreign messages of 16 bytes and then the instrument's own. The second byte tells
        // them apart, at offsets 1, 17 and 33.
        ASSERT_EQ(versions.size(), 16u + 16u + 16u);
        EXPECT_EQ(versions[1], 0x43);
        EXPECT_EQ(versions[16 + 1], 0x7F);
        EXPECT_EQ(versions[32 + 1], 0x42);
        EXPECT_EQ(b.ask(IDENTITY_REQUEST, 38400)[1], 0x7E);
    }
    EXPECT_EQ(Bench({"--cut-versions"}).ask(VERSION_REQUEST, 38400), (Bytes{0xF0, 0x42, 0x30, 0x4C, 0x40, 0xF7}));
    EXPECT_EQ(Bench({"--cut-identity"}).ask(IDENTITY_REQUEST, 38400), (Bytes{0xF0, 0xF7}));
    {
        // The line goes away 50 ms after packet 0's reply.
        Bench b({"--hangup-after-ms", "50"});
        b.ask(prepare(0), 38400);
        b.load(blocks, 38400);
        EXPECT_EQ(b.in.hangup_at_us, b.in.packets.back().reply_us + 50000);
    }
}

TEST(InstrumentReceive, RealTimeBytesAndGarbageAroundMessagesAreIgnored)
{
    Bench b;
    // Data and a stray 0xF7 ahead of the first 0xF0 start no message, and 0xFE may fall between
    // two bytes of one without breaking it.
    Bytes noisy = {0x12, 0xF7, 0xF8};
    for (size_t i = 0; i < VERSION_REQUEST.size(); ++i) {
        noisy.push_back(VERSION_REQUEST[i]);
        noisy.push_back(0xFE);
    }
    EXPECT_FALSE(b.ask(noisy, 38400).empty());
    // Half a message at another speed is lost, the next whole one is heard.
    for (size_t i = 0; i < 3; ++i)
        instrument_byte(b.in, VERSION_REQUEST[i], 38400, ++b.t_us);
    // The rate changes in the middle, so these bytes go unheard and the started message is never
    // completed. The next 0xF0 begins afresh.
    for (size_t i = 3; i < 6; ++i)
        instrument_byte(b.in, VERSION_REQUEST[i], 115200, ++b.t_us);
    EXPECT_TRUE(instrument_take_replies(b.in).empty());
    EXPECT_FALSE(b.ask(VERSION_REQUEST, 38400).empty());
}

TEST(SimOptionsParse, RejectsWhatItCannotUse)
{
    // Besides unknown names and missing values, the rows cover values just out of range, such as
    // channel 16 and a seed one above 32 bits, and an = value on switches that take none, such as
    // --double-replies=1.
    const std::vector<std::vector<std::string>> bad = {
        {"--bogus"},
        {"--rate"},
        {"--rate", "fast"},
        {"--channel", "16"},
        {"--versions", "FOO=1.00"},
        {"--versions", "SYSTEM=2"},
        {"--packet-status", "3"},
        {"--repeat=1"},
        {"--cut-status", "x"},
        {"--double-replies=1"},
        {"--reply-jitter-ms", "-1"},
        {"--seed", "-1"},
        {"--seed", "0x100000000"},
        {"--version=1"},
    };
    for (const auto& words : bad) {
        SCOPED_TRACE(testing::PrintToString(words));
        SimOptions o;
        std::string error;
        EXPECT_EQ(sim_parse_options(words, &o, &error), 1);
        EXPECT_FALSE(error.empty());
    }
    SimOptions o;
    std::string error;
    // Both spellings are accepted, --name=value and two separate words, and pcm matches in lower
    // case.
    ASSERT_EQ(sim_parse_options({"--versions=pcm=10.10", "--channel=3", "--save", "x.bin"}, &o, &error), 0);
    // Major and minor are decimal numbers of one byte each: 10.10 becomes 0x0A0A. SYSTEM was not
    // named and keeps its default of 2.01.
    EXPECT_EQ(o.instrument.versions[1], 0x0A0A);
    EXPECT_EQ(o.instrument.versions[0], 0x0201);
    EXPECT_EQ(o.instrument.channel, 3);
    EXPECT_EQ(o.save_file, "x.bin");
    EXPECT_EQ(o.instrument.seed, DEFAULT_SEED);
    ASSERT_EQ(sim_parse_options({"--seed=0xFFFFFFFF"}, &o, &error), 0);
    EXPECT_EQ(o.instrument.seed, 0xFFFFFFFFu);
    EXPECT_FALSE(o.version);
    ASSERT_EQ(sim_parse_options({"--version"}, &o, &error), 0);
    EXPECT_TRUE(o.version);
}

} // namespace
