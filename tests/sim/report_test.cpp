/*
 * Feeds an instrument one load on a made-up clock and checks what is written about it: the saved
 * image, the JSON report, the byte trace and the printed summary. Bench carries the instrument and
 * the time, and the report functions read that same instrument afterwards. The trace is different:
 * it holds just the bytes the test itself passes to trace_byte.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "sim/report.h"
#include "tests/sim/sim_bench.h"
#include "tests/support/line_ends.h"
#include "tests/support/transfer_support.h"

namespace {

std::string slurp(const std::string& path)
{
    // Binary mode keeps the bytes as they are on disk, which the image comparison needs. A file
    // that cannot be opened reads as an empty string.
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The report and the trace are text files: their lines end as the host's
// text files do (CR LF on Windows).
std::string slurp_text(const std::string& path)
{
    return with_lf_line_ends(slurp(path));
}

// What report_summary prints, through a file of its own in dir.
std::string summary_of(const Instrument& in, int64_t end_us, const std::string& dir)
{
    std::string path = dir + "/summary.txt";
    FILE* out = std::fopen(path.c_str(), "wb");
    EXPECT_NE(out, nullptr) << path;
    // EXPECT_NE does not leave the function, so a null stream has to be turned away here.
    if (out == nullptr)
        return "";
    report_summary(in, end_us, out);
    // Closing flushes the text, so it must come before the file is read back.
    std::fclose(out);
    return slurp(path);
}

TEST(Report, SaveReportAndTraceTellWhatCame)
{
    std::string dir = fixture_dir();
    Bench b;
    Trace trace;
    ASSERT_EQ(trace_open(trace, dir + "/trace.txt"), 0);
    b.ask(prepare(0), 38400);
    for (uint8_t byte : EXAMPLE_BLOCK) {
        b.t_us += 100;
        // What instrument_byte returns tells whether the byte was heard, and goes straight into
        // the trace line.
        trace_byte(trace, b.t_us, true, byte, 38400, instrument_byte(b.in, byte, 38400, b.t_us));
    }
    instrument_byte(b.in, 0x00, 115200, b.t_us); // noise at another speed
    trace_byte(trace, b.t_us, true, 0x00, 115200, false);
    // Taking the replies here also keeps them out of the answer to the restart below, where ask
    // accepts one reply at most.
    for (const InstrumentReply& r : instrument_take_replies(b.in))
        for (uint8_t byte : r.bytes)
            trace_byte(trace, r.at_us, false, byte, 0, true);
    b.ask(RESTART, 38400);
    trace_close(trace);

    ASSERT_EQ(report_save_image(b.in, dir + "/saved.bin"), 0);
    EXPECT_EQ(slurp(dir + "/saved.bin"), std::string(EXAMPLE_FILE.begin(), EXAMPLE_FILE.end()));

    ASSERT_EQ(report_write_json(b.in, dir + "/report.json", b.t_us), 0);
    std::string json = slurp_text(dir + "/report.json");
    // The times follow from the 100 us step: 22 bytes span 21 steps, so the block ends at 2.100
    // ms, and its reply comes 5 ms later. The noise at 115200 must not appear among the rates
    // used.
    for (const char* field : {"\"intact\": true", "\"first_byte_on_wire\": \"FF\"", "\"total_checksum\": \"valid\"",
                              "\"checksum_byte\": \"F4\"", "\"rates_used\": [38400]", "\"restart_seen\": true",
                              "\"factory_seen\": false", "\"kind\": \"prepare_load\"", "\"kind\": \"restart\"",
                              "\"number\": 0, \"stream_bytes\": 9, \"encoded_length\": 11, \"checksum\": \"valid\"",
                              "\"to_end_ms\": 2.100", "\"to_reply_ms\": 7.100",
                              "\"bytes\": \"F0 42 23 4C 04 00 00 0B 00 01 7F"}) {
        SCOPED_TRACE(field);
        EXPECT_NE(json.find(field), std::string::npos) << json;
    }

    std::string lines = slurp_text(dir + "/trace.txt");
    EXPECT_NE(lines.find(" host>sim F0 @38400\n"), std::string::npos);
    EXPECT_NE(lines.find(" host>sim 00 @115200 unheard\n"), std::string::npos);
    EXPECT_NE(lines.find(" sim>host 41\n"), std::string::npos);
    size_t count = 0;
    for (char c : lines)
        count += c == '\n';
    // 22 block bytes, one noise byte and a seven-byte reply make 30 lines; the messages sent
    // through ask are not traced.
    EXPECT_EQ(count, EXAMPLE_BLOCK.size() + 1 + 7);

    std::string summary = summary_of(b.in, b.t_us, dir);
    EXPECT_NE(summary.find("image received intact"), std::string::npos) << summary;
    // Eight bytes, not nine: the last stream byte, F4, is the total checksum and no part of the
    // image.
    EXPECT_NE(summary.find("bytes 8, packets 1, total checksum valid (F4)"), std::string::npos) << summary;
}

// Every byte of the load came and its total holds, but the host never
// learnt the last verdict: the report says why the load is not intact.
TEST(Report, CutStatusReplyShowsInReportAndSummary)
{
    std::string dir = fixture_dir();
    Bench b({"--cut-status", "0"});
    b.ask(prepare(0), 38400);
    // The cut reply is two bytes short of the usual seven and has no status at index 5.
    EXPECT_EQ(b.ask(EXAMPLE_BLOCK, 38400), (Bytes{0xF0, 0x42, 0x30, 0x4C, 0xF7}));

    ASSERT_EQ(report_write_json(b.in, dir + "/report.json", b.t_us), 0);
    std::string json = slurp_text(dir + "/report.json");
    // The report still gives the status the instrument reached, 0, and marks the reply as cut
    // beside it.
    for (const char* field : {"\"intact\": false", "\"total_checksum\": \"valid\"",
                              "\"status\": 0, \"reply_cut\": true", "\"to_reply_ms\": 7.100"}) {
        SCOPED_TRACE(field);
        EXPECT_NE(json.find(field), std::string::npos) << json;
    }
    std::string summary = summary_of(b.in, b.t_us, dir);
    EXPECT_NE(summary.find("image NOT received intact"), std::string::npos) << summary;
    EXPECT_NE(summary.find(", status reply to packet 0 cut\n"), std::string::npos) << summary;
}

} // namespace
