// The release rule with each host's figures, run against a model of the
// machine's transmitter and of the wire: the program queues each byte as
// the machine's lead allows, the writer wakes by the rule (late by a row's
// pattern) and writes every byte that is due, and the wire sends the
// written bytes one frame after the other.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "hostline/host_tx_release.h"

namespace {

// The machine's lead; past it the program sleeps until the wire has caught
// up by half of it (pc/machine.cpp).
constexpr int64_t LEAD_NS = 150'000'000;
// The latest a byte may be written after its time, in frames.
constexpr int64_t LATEST_FRAMES = 128;
// What the program's thread takes to queue one byte, and the writer to
// wake when the queue starts filling.
constexpr int64_t QUEUE_BYTE_NS = 2'000;
constexpr int64_t SIGNAL_NS = 50'000;

struct Row {
    const char* name;
    const TxReleaseRule* rule;
    uint32_t baud;
    int bytes;
    std::vector<int64_t> late_ns; // each of the writer's wakes' lateness, repeated
    int64_t stall_ns = 0;         // the program's pause after the first byte
    int min_frames_per_write = 16; // what a write carries at the least, on average
};

// The program's own sleeps wake late too.
constexpr int64_t PROGRAM_LATE_NS = 2'000'000;

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

struct Outcome {
    std::vector<int64_t> due_ns;     // when each byte's start bit is due
    std::vector<int64_t> written_ns; // when each was written
    int writes = 0;
};

int64_t frame_ns(uint32_t baud)
{
    return 10 * 1'000'000'000LL / baud;
}

Outcome run(const Row& row)
{
    const int64_t frame = frame_ns(row.baud);
    Outcome out;
    size_t wakes = 0;
    auto late = [&] { return row.late_ns[wakes++ % row.late_ns.size()]; };

    int64_t program_ns = 1'000'000;
    int64_t busy_until_ns = 0;
    int queued = 0;
    size_t oldest = 0; // first byte not written yet
    int64_t wire_end_ns = 0;
    int64_t writer_wake_ns = INT64_MAX;
    while (oldest < static_cast<size_t>(row.bytes)) {
        bool program_next = queued < row.bytes && program_ns <= writer_wake_ns;
        if (program_next) {
            // Past the lead the program sleeps until the wire has caught up
            // by half of it (its own timer late as well).
            if (busy_until_ns - program_ns > LEAD_NS) {
                program_ns = busy_until_ns - LEAD_NS / 2 + PROGRAM_LATE_NS;
                continue;
            }
            int64_t start = busy_until_ns > program_ns ? busy_until_ns : program_ns;
            busy_until_ns = start + frame;
            out.due_ns.push_back(start);
            if (static_cast<size_t>(queued) == oldest && program_ns + SIGNAL_NS < writer_wake_ns)
                writer_wake_ns = program_ns + SIGNAL_NS;
            ++queued;
            program_ns += QUEUE_BYTE_NS + (queued == 1 ? row.stall_ns : 0);
            continue;
        }
        int64_t now = writer_wake_ns;
        TxReleaseLine line = {out.due_ns[oldest], out.due_ns[queued - 1], frame, wire_end_ns};
        if (tx_release_at_ns(*row.rule, line) <= now) {
            int64_t count = 0;
            while (oldest + count < static_cast<size_t>(queued) && out.due_ns[oldest + count] <= now)
                ++count;
            out.written_ns.insert(out.written_ns.end(), count, now);
            oldest += count;
            wire_end_ns = tx_wire_end_after_write(wire_end_ns, now, count, frame);
            ++out.writes;
        }
        if (oldest == static_cast<size_t>(queued)) {
            writer_wake_ns = INT64_MAX; // until the program queues again
            continue;
        }
        line = {out.due_ns[oldest], out.due_ns[queued - 1], frame, wire_end_ns};
        writer_wake_ns = tx_release_at_ns(*row.rule, line) + late();
    }
    return out;
}

// How long the wire stood idle between the first byte of the message and
// its last: each byte goes out when written, or when the one before it
// has left.
int64_t idle_inside_ns(const Outcome& out, int64_t frame)
{
    int64_t idle = 0;
    int64_t wire_free = out.written_ns[0];
    for (int64_t written : out.written_ns) {
        if (written > wire_free)
            idle += written - wire_free;
        wire_free = (written > wire_free ? written : wire_free) + frame;
    }
    return idle;
}

class TxRelease : public testing::TestWithParam<Row> {};

// A packet of the load, longer than the lead at the slower rates: at every
// rate, with wakes as late as each host's figures allow (Windows'
// high-resolution timers wake within about 1 ms, Wine's within about 2, a
// POSIX poll within a fraction of one), no byte is written early or more
// than 128 frames late, the wire never runs dry inside the packet, and each
// write carries many bytes.
TEST_P(TxRelease, APacketLeavesWithoutAGap)
{
    const Row& row = GetParam();
    const int64_t frame = frame_ns(row.baud);
    Outcome out = run(row);
    ASSERT_EQ(out.written_ns.size(), static_cast<size_t>(row.bytes));
    int64_t latest = 0;
    for (int i = 0; i < row.bytes; ++i) {
        ASSERT_GE(out.written_ns[i], out.due_ns[i]) << "byte " << i << " written early";
        int64_t late = out.written_ns[i] - out.due_ns[i];
        latest = late > latest ? late : latest;
    }
    EXPECT_LE(latest, LATEST_FRAMES * frame);
    EXPECT_EQ(idle_inside_ns(out, frame), 0);
    EXPECT_LE(out.writes, row.bytes / row.min_frames_per_write + 2);
}

constexpr int64_t MS = 1'000'000;

constexpr const TxReleaseRule* LATE = &TX_RELEASE_RULE_LATE_WAKES;
constexpr const TxReleaseRule* PRECISE = &TX_RELEASE_RULE_PRECISE_WAKES;

INSTANTIATE_TEST_SUITE_P(
    Rates, TxRelease,
    testing::Values(Row{"at115200_OnTime", LATE, 115200, 1200, {0}},
                    Row{"at115200_Windows1ms", LATE, 115200, 1200, {MS}},
                    Row{"at115200_Wine2ms", LATE, 115200, 1200, {2 * MS}},
                    Row{"at115200_OnTimeThen2msLate", LATE, 115200, 1200, {0, 0, 2 * MS}},
                    Row{"at115200_Jitter", LATE, 115200, 1200, {0, 1'700'000, 300'000, 2 * MS, 900'000}},
                    // A console write, say, between a message's first byte and the rest.
                    Row{"at115200_ProgramStallsAfterTheFirstByte", LATE, 115200, 1200, {MS}, 500'000},
                    Row{"at57600_Wine2ms", LATE, 57600, 1200, {2 * MS, MS / 2}},
                    Row{"at38400_Wine2ms", LATE, 38400, 1200, {2 * MS, 0}},
                    Row{"at28800_Wine2ms", LATE, 28800, 1200, {2 * MS}},
                    Row{"at9600_Wine2ms", LATE, 9600, 300, {2 * MS}},
                    // A POSIX writer: as many bytes in each write as the
                    // 128 frames allow.
                    Row{"Posix_at115200_OnTime", PRECISE, 115200, 1200, {0}, 0, 100},
                    Row{"Posix_at115200_HalfAMillisecondLate", PRECISE, 115200, 1200, {MS / 2}, 0, 100},
                    Row{"Posix_at115200_Jitter", PRECISE, 115200, 1200, {0, 300'000, 50'000, MS / 2}, 0, 90},
                    Row{"Posix_at115200_ProgramStallsAfterTheFirstByte", PRECISE, 115200, 1200, {MS / 4}, 500'000, 90},
                    Row{"Posix_at57600_HalfAMillisecondLate", PRECISE, 57600, 1200, {MS / 2}, 0, 100},
                    Row{"Posix_at28800_Jitter", PRECISE, 28800, 1200, {MS / 2, 0}, 0, 90},
                    Row{"Posix_at9600_HalfAMillisecondLate", PRECISE, 9600, 300, {MS / 2}, 0, 100}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A short request goes in one write, a grace and a wake's lateness after
// its last byte was due.
TEST(TxRelease, AShortMessageGoesInOneWriteOnceItsLastByteIsDue)
{
    for (const TxReleaseRule* rule : {LATE, PRECISE})
        for (uint32_t baud : {38400u, 115200u}) {
            SCOPED_TRACE(baud);
            Outcome out = run(Row{"request", rule, baud, 6, {MS}});
            ASSERT_EQ(out.written_ns.size(), 6u);
            EXPECT_EQ(out.writes, 1);
            EXPECT_LE(out.written_ns[5] - out.due_ns[5], rule->grace_ns + MS);
        }
}

} // namespace

namespace {

// Once the program waits for the line, the queued bytes are a whole
// message: it goes when its last byte is due, with no grace for more to
// join, but still no later than a batch after its oldest byte.
TEST(TxRelease, AnEndedMessageGoesOnceItsLastByteIsDue)
{
    struct Case {
        const char* name;
        int64_t newest_frames;
        bool ended;
        int64_t at_frames; // -1: the newest byte's time plus the grace
    };
    const Case cases[] = {
        {"short_ended", 6, true, 6},
        {"short_open", 6, false, -1},
        {"long_ended", 1000, true, 0}, // the batch's bound: set per rule below
    };
    for (const TxReleaseRule* rule : {LATE, PRECISE})
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const int64_t frame = frame_ns(115200);
            TxReleaseLine line = {0, c.newest_frames * frame, frame, 0, c.ended};
            int64_t expected = c.at_frames < 0 ? c.newest_frames * frame + rule->grace_ns : c.at_frames * frame;
            if (c.newest_frames > rule->hold_frames)
                expected = rule->hold_frames * frame;
            EXPECT_EQ(tx_release_at_ns(*rule, line), expected);
        }
}

} // namespace
