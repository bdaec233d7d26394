// The wire trace of a whole load (DUMPUTIL_TRACE) against q7sim's own
// (--trace) over a real pseudo-terminal: the same bytes in the same order,
// seen from the two ends.
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/pty_sim.h"
#include "tests/support/pty.h"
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

// Bytes the program drops unread (the successes sprayed around a packet's
// end, copies of a reply) are in the trace all the same, as unread: the
// same bytes in the same order as the instrument sent them.
TEST(WireTrace, ShowsEveryByteThatCameTheDroppedOnesAsUnread)
{
    std::string dir = fixture_dir();
    Bytes file = system_image(2, 0x0105, 3000, 7);
    write_fixture(dir, "PRESET.BIN", file);
    Sim sim = start_sim(dir, {"--rate", "115200", "--spray-status", "1", "--double-replies", "--trace", "SIM.TRACE"});
    Process dumputil =
        start_in(dir, "dumputil", {"preset", "/B4", "/Y"}, {"DUMPUTIL_COM1=" + sim.line, "DUMPUTIL_TRACE=" + dir + "/HOST.TRACE"});
    ProcessResult load = finish_process(dumputil, 90000);
    kill(sim.process.pid, SIGTERM);
    finish_process(sim.process, 10000);
    ASSERT_EQ(load.exit_code, 0) << load.out << load.err;

    std::string host_text = read_text_file(dir + "/HOST.TRACE");
    TraceBytes host = read_trace(host_text, "host>inst", "inst>host");
    TraceBytes wire = read_trace(read_text_file(dir + "/SIM.TRACE"), "host>sim", "sim>host");
    // Each direction on its own: bytes that cross on the line are listed
    // at each end in the order that end saw them.
    for (bool to_instrument : {true, false}) {
        TraceBytes host_way, wire_way;
        for (const WireByte& byte : host.bytes)
            if (byte.first == to_instrument)
                host_way.bytes.push_back(byte);
        for (const WireByte& byte : wire.bytes)
            if (byte.first == to_instrument)
                wire_way.bytes.push_back(byte);
        EXPECT_TRUE(host_way.bytes == wire_way.bytes)
            << (to_instrument ? "to the instrument: " : "to the host: ") << host_way.bytes.size()
            << " bytes in the host's trace, " << wire_way.bytes.size() << " in the instrument's, the first difference at "
            << first_difference(host_way, wire_way);
    }
    EXPECT_NE(host_text.find(" unread\n"), std::string::npos);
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

// ---- what the trace must not harm

std::string could_be_the_file(const std::string& trace)
{
    return "dumputil: DUMPUTIL_TRACE: " + trace + ": could be the file to load; no trace written\n";
}

// A folder's files, by name, with their contents: what a run must leave
// as it found.
std::map<std::string, std::string> folder_of(const std::string& dir)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        files[entry.path().filename().string()] = read_text_file(entry.path().string());
    return files;
}

int64_t now_ms()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

enum class Port { NO_DEVICE, HELD, INSTRUMENT };

struct EarlyFailure {
    const char* name;
    std::vector<const char*> files; // in the folder, each an image of its own
    const char* trace;              // DUMPUTIL_TRACE, in the folder
    Port port;
    const char* last_line;          // of standard output
};

void PrintTo(const EarlyFailure& row, std::ostream* os)
{
    *os << row.name;
}

// A run that ends before it opens the file: the trace, named like the
// file, is neither opened nor written, and the folder stays as it was.
class TraceAtAnEarlyFailure : public ::testing::TestWithParam<EarlyFailure> {};

TEST_P(TraceAtAnEarlyFailure, LeavesTheFileAsItWas)
{
    const EarlyFailure& row = GetParam();
    std::string dir = fixture_dir();
    uint32_t seed = 1;
    for (const char* name : row.files)
        write_fixture(dir, name, system_image(2, 0x0105, 2500, seed++));
    std::map<std::string, std::string> before = folder_of(dir);

    std::string sim_dir = fixture_dir();
    Sim sim = start_sim(sim_dir, {"--rate", "115200"});
    std::string line = row.port == Port::NO_DEVICE ? "/dev/nonexistent-dumputil-port" : sim.line;
    int holder = -1;
    if (row.port == Port::HELD) {
        holder = open(sim.line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(holder, 0) << std::strerror(errno);
        ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    }
    Process dumputil = start_in(dir, "dumputil", {"preset", "/B4", "/Y"},
                                {"DUMPUTIL_COM1=" + line, std::string("DUMPUTIL_TRACE=") + row.trace});
    ProcessResult load = finish_process(dumputil, 30000);
    if (holder >= 0)
        close(holder);
    kill(sim.process.pid, SIGTERM);
    finish_process(sim.process, 10000);

    EXPECT_EQ(load.exit_code, 1) << load.out << load.err;
    std::string last = row.last_line;
    EXPECT_TRUE(load.out.size() >= last.size() && load.out.compare(load.out.size() - last.size(), last.size(), last) == 0)
        << load.out;
    EXPECT_EQ(load.err.rfind(could_be_the_file(row.trace), 0), 0u) << load.err;
    EXPECT_TRUE(folder_of(dir) == before) << "the folder changed";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, TraceAtAnEarlyFailure,
    ::testing::Values(EarlyFailure{"PortOpenError", {"PRESET.BIN"}, "PRESET.BIN", Port::NO_DEVICE,
                                   "Port open error occured.\n"},
                      EarlyFailure{"HeldPort", {"PRESET.BIN"}, "PRESET.BIN", Port::HELD, "Port open error occured.\n"},
                      EarlyFailure{"AmbiguousName", {"preset.bin", "Preset.bin"}, "preset.bin", Port::INSTRUMENT,
                                   "Can't open file.\n"}),
    [](const ::testing::TestParamInfo<EarlyFailure>& info) { return std::string(info.param.name); });

// In a folder that holds only preset.bin, a trace named PRESET.BIN would
// be created empty and found first by every later load. Refused, it is
// never created: each load finds the file and loads it.
TEST(WireTrace, CreatesNoCaseTwinOfTheFileToLoad)
{
    std::string dir = fixture_dir();
    Bytes file = system_image(2, 0x0105, 2500, 3);
    write_fixture(dir, "preset.bin", file);
    std::map<std::string, std::string> before = folder_of(dir);
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE("load " + std::to_string(run));
        std::string sim_dir = fixture_dir();
        Sim sim = start_sim(sim_dir, {"--rate", "115200"});
        Process dumputil = start_in(dir, "dumputil", {"preset", "/B4", "/Y"},
                                    {"DUMPUTIL_COM1=" + sim.line, "DUMPUTIL_TRACE=PRESET.BIN"});
        ProcessResult load = finish_process(dumputil, 30000);
        finish_process(sim.process, 10000);
        EXPECT_EQ(load.exit_code, 0) << load.out << load.err;
        EXPECT_EQ(load.err, could_be_the_file("PRESET.BIN"));
        EXPECT_TRUE(read_text_file(sim_dir + "/RECEIVED.BIN") == std::string(file.begin(), file.end()));
        EXPECT_TRUE(folder_of(dir) == before) << "the folder changed";
    }
}

// A trace on the line's own device would put its text among the
// instrument's messages: refused, the load goes on untraced and whole. A
// trace on another terminal, which a user watches, is written as any.
TEST(WireTrace, OnThePortItselfIsRefusedAndOnAnotherTerminalWritten)
{
    for (bool on_the_port : {true, false}) {
        SCOPED_TRACE(on_the_port ? "the port itself" : "another terminal");
        std::string dir = fixture_dir();
        Bytes file = system_image(2, 0x0105, 2500, 3);
        write_fixture(dir, "PRESET.BIN", file);
        PtyPair screen;
        std::atomic<bool> ended{false};
        std::string shown;
        std::thread watching([&] {
            while (!ended)
                shown += read_for(screen.master, 1 << 20, 50);
        });
        Sim sim = start_sim(dir, {"--rate", "115200"});
        std::string trace = on_the_port ? sim.line : screen.slave_path;
        Process dumputil = start_in(dir, "dumputil", {"preset", "/B4", "/Y"},
                                    {"DUMPUTIL_COM1=" + sim.line, "DUMPUTIL_TRACE=" + trace});
        ProcessResult load = finish_process(dumputil, 30000);
        finish_process(sim.process, 10000);
        ended = true;
        watching.join();
        EXPECT_EQ(load.exit_code, 0) << load.out << load.err;
        EXPECT_TRUE(read_text_file(dir + "/RECEIVED.BIN") == std::string(file.begin(), file.end()));
        if (on_the_port) {
            EXPECT_EQ(load.err, "dumputil: DUMPUTIL_TRACE: " + trace + ": the port itself; no trace written\n");
            EXPECT_EQ(shown, "");
        } else {
            EXPECT_EQ(load.err, "");
            EXPECT_NE(shown.find("# COM1 opened"), std::string::npos) << shown.substr(0, 200);
        }
    }
}

// A reader that has stopped reading (a FIFO whose reader sleeps; standard
// output piped into `sleep`, with the trace on it too): the load goes on
// at the line's pace, the trace keeps what its buffer holds and says once,
// at the end, that lines were left out. On the console's pipe it leaves
// the console room for its own text.
TEST(WireTrace, AReaderThatStopsReadingCostsLinesNotTheLoad)
{
    for (bool on_stdout : {false, true}) {
        SCOPED_TRACE(on_stdout ? "/dev/stdout into a pipe nobody reads" : "a FIFO whose reader sleeps");
        std::string dir = fixture_dir();
        Bytes file = system_image(2, 0x0105, 20000, 3);
        write_fixture(dir, "PRESET.BIN", file);
        int ends[2] = {-1, -1};
        std::string trace = "/dev/stdout";
        if (on_stdout) {
            ASSERT_EQ(pipe(ends), 0) << std::strerror(errno);
        } else {
            trace = dir + "/TRACE.FIFO";
            ASSERT_EQ(mkfifo(trace.c_str(), 0644), 0);
            ends[0] = open(trace.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(ends[0], 0) << std::strerror(errno);
        }
        Sim sim = start_sim(dir, {"--rate", "115200"});
        ChildStreams streams;
        streams.stdout_fd = ends[1];
        int64_t start = now_ms();
        Process dumputil = start_with(dir, "dumputil", {"preset", "/B4", "/Y"},
                                      {"DUMPUTIL_COM1=" + sim.line, "DUMPUTIL_TRACE=" + trace}, streams);
        if (ends[1] >= 0)
            close(ends[1]);
        ProcessResult load = finish_process(dumputil, 30000);
        int64_t took_ms = now_ms() - start;
        finish_process(sim.process, 10000);
        EXPECT_EQ(load.signal, 0) << "still running after 30 s";
        EXPECT_EQ(load.exit_code, 0) << load.out << load.err;
        EXPECT_EQ(load.err, "dumputil: DUMPUTIL_TRACE: " + trace + ": the trace fell behind; lines were left out\n");
        EXPECT_TRUE(read_text_file(dir + "/RECEIVED.BIN") == std::string(file.begin(), file.end()));
        std::string kept = read_for(ends[0], 1 << 20, 200);
        close(ends[0]);
        EXPECT_NE(kept.find("       0.000 # COM1 opened\n"), std::string::npos) << kept.substr(0, 200);
        if (on_stdout) {
            EXPECT_NE(kept.find("Success END"), std::string::npos) << "the console's text did not find room";
        }
        std::printf("a load of %zu bytes with a trace nobody reads (%s): %lld ms, %zu bytes kept in the pipe\n",
                    file.size(), on_stdout ? "piped stdout" : "FIFO", static_cast<long long>(took_ms), kept.size());
    }
}

// The trace's reader stopped (a FIFO whose reader sleeps; standard output
// piped into `sleep`, with the trace on it too): SIGTERM ends the program
// within a second, however full the trace's pipe.
TEST(WireTrace, AReaderThatStopsReadingDoesNotHoldTheEnd)
{
    for (bool on_stdout : {false, true}) {
        SCOPED_TRACE(on_stdout ? "/dev/stdout into a pipe nobody reads" : "a FIFO whose reader sleeps");
        std::string dir = fixture_dir();
        write_fixture(dir, "PRESET.BIN", system_image(2, 0x0105, 200000, 3));
        int ends[2];
        std::string trace = "/dev/stdout";
        if (on_stdout) {
            ASSERT_EQ(pipe(ends), 0) << std::strerror(errno);
        } else {
            trace = dir + "/TRACE.FIFO";
            ASSERT_EQ(mkfifo(trace.c_str(), 0644), 0);
            ends[0] = open(trace.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ends[1] = -1;
            ASSERT_GE(ends[0], 0) << std::strerror(errno);
        }
        Sim sim = start_sim(dir, {"--rate", "115200"});
        ChildStreams streams;
        streams.stdout_fd = on_stdout ? ends[1] : -1;
        Process dumputil = start_with(dir, "dumputil", {"preset", "/B4", "/Y"},
                                      {"DUMPUTIL_COM1=" + sim.line, "DUMPUTIL_TRACE=" + trace}, streams);
        if (ends[1] >= 0)
            close(ends[1]);
        // Until the pipe holds half its 64 KiB (the trace leaves the console
        // a share of a pipe they share), and a little longer: by then a
        // blocking write waits.
        int held = 0;
        for (int waited = 0; waited < 20000 && held < 32768; waited += 10) {
            usleep(10000);
            ioctl(ends[0], FIONREAD, &held);
        }
        EXPECT_GE(held, 32768) << "the trace's pipe never filled";
        usleep(500000);
        int64_t signalled = now_ms();
        kill(dumputil.pid, SIGTERM);
        ProcessResult load = finish_process(dumputil, 10000);
        int64_t took_ms = now_ms() - signalled;
        close(ends[0]);
        kill(sim.process.pid, SIGTERM);
        finish_process(sim.process, 10000);
        EXPECT_EQ(load.exit_code, 1) << load.err;
        EXPECT_LT(took_ms, 1000) << load.err;
        EXPECT_NE(load.err.find("dumputil: ended by SIGTERM"), std::string::npos) << load.err;
        std::printf("SIGTERM to the end, %s: %lld ms\n", on_stdout ? "trace on a piped stdout" : "trace on a FIFO",
                    static_cast<long long>(took_ms));
    }
}

} // namespace
