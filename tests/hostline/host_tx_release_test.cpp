// The release rule of a writer whose timer wakes late, run against a model
// of the machine's transmitter and of the wire: the program queues each
// byte as the machine's lead allows, the writer wakes by the rule (late by
// a row's pattern) and writes every byte that is due, and the wire sends
// the written bytes one frame after the other.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "hostline/host_tx_release.h"

namespace {

// The machine's lead and how far the wire must catch up before the program
// runs on (pc/machine.cpp).
constexpr int64_t LEAD_FRAMES = 128;
// What the program's thread takes to queue one byte, and the writer to
// wake when the queue starts filling.
constexpr int64_t QUEUE_BYTE_NS = 2'000;
constexpr int64_t SIGNAL_NS = 50'000;

struct Row {
    const char* name;
    uint32_t baud;
    int bytes;
    std::vector<int64_t> late_ns; // each of the writer's wakes' lateness, repeated
    int64_t stall_ns = 0;         // the program's pause after the first byte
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
            if (busy_until_ns - program_ns > LEAD_FRAMES * frame) {
                program_ns = busy_until_ns - LEAD_FRAMES / 2 * frame + PROGRAM_LATE_NS;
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
        if (tx_release_at_ns(TX_RELEASE_RULE, line) <= now) {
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
        writer_wake_ns = tx_release_at_ns(TX_RELEASE_RULE, line) + late();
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

// A packet of the load: at every rate and with wakes up to 2 ms late
// (Windows' high-resolution timers wake within about 1 ms, Wine's within
// about 2), no byte is written early or more than the lead late, the wire
// never runs dry inside the packet, and each write carries many bytes.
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
    EXPECT_LE(latest, LEAD_FRAMES * frame);
    EXPECT_EQ(idle_inside_ns(out, frame), 0);
    EXPECT_LE(out.writes, row.bytes / TX_RELEASE_RULE.min_batch_frames + 2);
}

constexpr int64_t MS = 1'000'000;

INSTANTIATE_TEST_SUITE_P(
    Rates, TxRelease,
    testing::Values(Row{"at115200_OnTime", 115200, 1200, {0}},
                    Row{"at115200_Windows1ms", 115200, 1200, {MS}},
                    Row{"at115200_Wine2ms", 115200, 1200, {2 * MS}},
                    Row{"at115200_OnTimeThen2msLate", 115200, 1200, {0, 0, 2 * MS}},
                    Row{"at115200_Jitter", 115200, 1200, {0, 1'700'000, 300'000, 2 * MS, 900'000}},
                    // A console write, say, between a message's first byte and the rest.
                    Row{"at115200_ProgramStallsAfterTheFirstByte", 115200, 1200, {MS}, 500'000},
                    Row{"at57600_Wine2ms", 57600, 1200, {2 * MS, MS / 2}},
                    Row{"at38400_Wine2ms", 38400, 1200, {2 * MS, 0}},
                    Row{"at28800_Wine2ms", 28800, 1200, {2 * MS}},
                    Row{"at9600_Wine2ms", 9600, 300, {2 * MS}}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A short request goes in one write, a grace and a wake's lateness after
// its last byte was due.
TEST(TxRelease, AShortMessageGoesInOneWriteOnceItsLastByteIsDue)
{
    for (uint32_t baud : {38400u, 115200u}) {
        SCOPED_TRACE(baud);
        Outcome out = run(Row{"request", baud, 6, {MS}});
        ASSERT_EQ(out.written_ns.size(), 6u);
        EXPECT_EQ(out.writes, 1);
        EXPECT_LE(out.written_ns[5] - out.due_ns[5], TX_RELEASE_RULE.grace_ns + MS);
    }
}

} // namespace
