// The wire trace of a whole load (DUMPUTIL_TRACE) against q7sim's own
// (--trace) over a real pseudo-terminal: the same bytes in the same order,
// seen from the two ends.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <utility>
#include <vector>

#include "tests/e2e/pty_sim.h"
#include "tests/support/transfer_support.h"

namespace {

// A byte on the line: true when it went to the instrument.
using WireByte = std::pair<bool, uint8_t>;

// The bytes of a trace in its order, and its notes.
struct TraceBytes {
    std::vector<WireByte> bytes;
    std::vector<std::string> notes;
};

size_t count_to_instrument(const TraceBytes& trace)
{
    size_t count = 0;
    for (const WireByte& byte : trace.bytes)
        count += byte.first ? 1 : 0;
    return count;
}

// Where two traces' bytes first differ, for the failure's message.
size_t first_difference(const TraceBytes& a, const TraceBytes& b)
{
    size_t i = 0;
    while (i < a.bytes.size() && i < b.bytes.size() && a.bytes[i] == b.bytes[i])
        ++i;
    return i;
}

// to_instrument and to_host name the two directions as the trace's writer
// does ("host>sim" in q7sim's, "host>inst" in dumputil's).
TraceBytes read_trace(const std::string& text, const std::string& to_instrument, const std::string& to_host)
{
    TraceBytes trace;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        double ms = 0;
        char who[16] = {};
        unsigned byte = 0;
        int offset = 0;
        if (std::sscanf(line.c_str(), "%lf %15s %n", &ms, who, &offset) < 2) {
            ADD_FAILURE() << "not a trace line: " << line;
        } else if (who == std::string("#")) {
            trace.notes.push_back(line.substr(static_cast<size_t>(offset)));
        } else if (std::sscanf(line.c_str() + offset, "%2x", &byte) != 1) {
            ADD_FAILURE() << "no byte: " << line;
        } else if (who == to_instrument || who == to_host) {
            trace.bytes.emplace_back(who == to_instrument, static_cast<uint8_t>(byte));
        } else {
            ADD_FAILURE() << "unknown direction: " << line;
        }
    }
    return trace;
}

// os /C2 /B4 against an instrument at 38 400: the version query at
// 115 200 goes unheard, the port closes and opens again at 38 400 for the
// handshake, and again at 115 200 for the load.
TEST(WireTrace, OfALoadHoldsTheBytesOfTheInstrumentsTraceMirrored)
{
    std::string dir = fixture_dir();
    Bytes file = system_image(0, 0x0300, 3000, 5);
    write_fixture(dir, "OS.BIN", file);
    Sim sim = start_sim(dir, {"--rate", "38400", "--trace", "SIM.TRACE"});
    Process dumputil = start_in(dir, "dumputil", {"os", "/C2", "/B4", "/Y"},
                                {"DUMPUTIL_COM2=" + sim.line, "DUMPUTIL_TRACE=" + dir + "/HOST.TRACE"});
    ProcessResult load = finish_process(dumputil, 90000);
    ProcessResult instrument = finish_process(sim.process, 10000);
    ASSERT_EQ(load.exit_code, 0) << load.out << load.err;
    EXPECT_EQ(load.err, "");
    ASSERT_EQ(instrument.exit_code, 0) << instrument.err;
    EXPECT_TRUE(read_text_file(dir + "/RECEIVED.BIN") == std::string(file.begin(), file.end()));

    TraceBytes host = read_trace(read_text_file(dir + "/HOST.TRACE"), "host>inst", "inst>host");
    TraceBytes wire = read_trace(read_text_file(dir + "/SIM.TRACE"), "host>sim", "sim>host");
    size_t sent = count_to_instrument(host);
    EXPECT_GT(sent, file.size());
    EXPECT_GT(host.bytes.size(), sent);
    // Both directions in one sequence: what the host sent is what the
    // instrument heard, what it took is what the instrument sent, and the
    // turns of the conversation fall at the same bytes.
    EXPECT_TRUE(host.bytes == wire.bytes) << host.bytes.size() << " bytes in the host's trace, " << wire.bytes.size()
                                          << " in the instrument's, the first difference at "
                                          << first_difference(host, wire);

    // Three sessions on COM2, each from open to close, at the rates above,
    // and no other frame given to the device on the way (none while the
    // driver programs the UART).
    std::vector<std::string> sessions;
    for (const std::string& note : host.notes)
        if (note == "COM2 opened" || note == "COM2 closed" || note.find(" baud ") != std::string::npos)
            sessions.push_back(note);
    EXPECT_EQ(sessions, (std::vector<std::string>{"COM2 opened", "COM2 115200 baud 8N1", "COM2 closed",
                                                  "COM2 opened", "COM2 38400 baud 8N1", "COM2 closed",
                                                  "COM2 opened", "COM2 115200 baud 8N1", "COM2 closed"}));
}

// The trace named after the file to be loaded, by its own name or by
// another link to it: the file stays as it was, one line says why there
// is no trace, and the load goes on.
TEST(WireTrace, NeverWritesOverTheFileBeingLoaded)
{
    for (const char* trace_name : {"PRESET.BIN", "LINK.BIN"}) {
        SCOPED_TRACE(trace_name);
        std::string dir = fixture_dir();
        Bytes file = system_image(2, 0x0105, 2500, 3);
        std::string path = write_fixture(dir, "PRESET.BIN", file);
        ASSERT_EQ(link(path.c_str(), (dir + "/LINK.BIN").c_str()), 0);
        Sim sim = start_sim(dir, {"--rate", "115200"});
        std::string trace = dir + "/" + trace_name;
        Process dumputil = start_in(dir, "dumputil", {"preset", "/B4", "/Y"},
                                    {"DUMPUTIL_COM1=" + sim.line, "DUMPUTIL_TRACE=" + trace});
        ProcessResult load = finish_process(dumputil, 30000);
        finish_process(sim.process, 10000);
        EXPECT_EQ(load.exit_code, 0) << load.out << load.err;
        EXPECT_EQ(load.err, "dumputil: DUMPUTIL_TRACE: " + trace + ": could be the file to load; no trace written\n");
        EXPECT_TRUE(read_text_file(path) == std::string(file.begin(), file.end()));
        EXPECT_TRUE(read_text_file(dir + "/RECEIVED.BIN") == std::string(file.begin(), file.end()));
    }
}

// A FIFO that nobody reads: the open does not wait for a reader; it is
// reported once and the load goes on untraced.
TEST(WireTrace, AFifoThatNobodyReadsDoesNotHoldTheLoad)
{
    std::string dir = fixture_dir();
    Bytes file = system_image(2, 0x0105, 2500, 3);
    write_fixture(dir, "PRESET.BIN", file);
    std::string fifo = dir + "/TRACE.FIFO";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    Sim sim = start_sim(dir, {"--rate", "115200"});
    Process dumputil = start_in(dir, "dumputil", {"preset", "/B4", "/Y"},
                                {"DUMPUTIL_COM1=" + sim.line, "DUMPUTIL_TRACE=" + fifo});
    ProcessResult load = finish_process(dumputil, 30000);
    finish_process(sim.process, 10000);
    EXPECT_EQ(load.signal, 0) << "still in open after 30 s";
    EXPECT_EQ(load.exit_code, 0) << load.out << load.err;
    EXPECT_EQ(load.err, "dumputil: DUMPUTIL_TRACE: " + fifo + ": a FIFO that nobody reads\n");
    EXPECT_TRUE(read_text_file(dir + "/RECEIVED.BIN") == std::string(file.begin(), file.end()));
}

} // namespace
