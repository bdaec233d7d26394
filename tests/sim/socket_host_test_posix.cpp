// The real q7sim on a socket line, with this test as the host's port: the
// frames of sim/socket_frames.h over TCP, no pseudo-terminal anywhere.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "sim/socket_frames.h"
#include "tests/sim/sim_blocks.h"
#include "tests/support/process.h"

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string first_line(const Process& p)
{
    for (int i = 0; i < 500; ++i) {
        std::string out = output_so_far(p);
        size_t nl = out.find('\n');
        if (nl != std::string::npos)
            return out.substr(0, nl);
        struct timespec ts = {0, 10'000'000};
        nanosleep(&ts, nullptr);
    }
    return "";
}

int connect_to(const std::string& address)
{
    size_t colon = address.rfind(':');
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<uint16_t>(atoi(address.c_str() + colon + 1)));
    if (inet_pton(AF_INET, address.substr(0, colon).c_str(), &sa.sin_addr) != 1)
        return -1;
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void send_frame(int fd, uint8_t type, const Bytes& payload)
{
    uint8_t out[FRAME_HEADER_BYTES + FRAME_MAX_BYTES];
    size_t n = frame_encode(type, payload.data(), payload.size(), out);
    ASSERT_GT(n, 0u);
    ASSERT_EQ(write(fd, out, n), static_cast<ssize_t>(n));
}

void send_open(int fd, uint32_t rate)
{
    uint8_t out[FRAME_HEADER_BYTES + FRAME_OPEN_BYTES];
    size_t n = frame_encode_open(PortSettings{rate, 8, 1, 'N'}, out);
    ASSERT_EQ(write(fd, out, n), static_cast<ssize_t>(n));
}

// The bytes of the frames that came within timeout_ms, until count of them;
// "end" in *ended when the instrument closed the connection.
Bytes receive(int fd, size_t count, int timeout_ms, bool* ended = nullptr)
{
    FrameDecoder d;
    frame_decoder_reset(d);
    Bytes got;
    for (int waited = 0; got.size() < count && waited < timeout_ms; waited += 10) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10) <= 0)
            continue;
        uint8_t buffer[512];
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            if (ended)
                *ended = true;
            break;
        }
        for (size_t at = 0; at < static_cast<size_t>(n);) {
            FrameStep step;
            at += frame_feed(d, buffer + at, static_cast<size_t>(n) - at, &step);
            EXPECT_NE(step, FRAME_BAD);
            if (step == FRAME_BAD)
                return got;
            if (step == FRAME_READY) {
                EXPECT_EQ(d.frame.type, FRAME_BYTES);
                got.insert(got.end(), d.frame.payload, d.frame.payload + d.frame.length);
            }
        }
    }
    return got;
}

// A version request at another rate than the instrument's goes unheard;
// the host closes and opens again at 38 400 (as the handshake fallback
// does), asks again and has its versions back; the trace shows the opens,
// the rates the bytes came at and the output lines the host set.
TEST(Q7simSocket, AVersionRequestAt38400IsAnsweredAfterAReopen)
{
    std::string dir = new_temp_dir("q7sim-socket");
    ASSERT_FALSE(dir.empty());
    Process sim = start_process(built_binary("q7sim"), {"--listen", "127.0.0.1:0", "--link-file", dir + "/link",
                                                        "--trace", dir + "/trace", "--grace-ms", "200"});
    std::string address = first_line(sim);
    ASSERT_EQ(address.rfind("127.0.0.1:", 0), 0u) << address;
    EXPECT_NE(address, "127.0.0.1:0");
    EXPECT_EQ(slurp(dir + "/link"), address + "\n");

    int fd = connect_to(address);
    ASSERT_GE(fd, 0);
    send_open(fd, 115200);
    send_frame(fd, FRAME_BYTES, VERSION_REQUEST);
    EXPECT_TRUE(receive(fd, 1, 300).empty());
    send_frame(fd, FRAME_CLOSE, {});
    send_open(fd, 38400);
    send_frame(fd, FRAME_SIGNALS, {FRAME_SIGNAL_DTR | FRAME_SIGNAL_RTS});
    send_frame(fd, FRAME_BYTES, VERSION_REQUEST);
    Bytes versions = receive(fd, 16, 2000);
    ASSERT_EQ(versions.size(), 16u);
    EXPECT_EQ(Bytes(versions.begin(), versions.begin() + 5), (Bytes{0xF0, 0x42, 0x30, 0x4C, 0x40}));
    EXPECT_EQ(Bytes(versions.begin() + 5, versions.begin() + 15),
              (Bytes{0x01, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x05, 0x01}));
    EXPECT_EQ(versions[15], 0xF7);
    send_frame(fd, FRAME_CLOSE, {});
    close(fd);

    // No load began: q7sim waits for the host to come back, until stopped.
    struct timespec past_grace = {0, 400'000'000};
    nanosleep(&past_grace, nullptr);
    kill(sim.pid, SIGTERM);
    ProcessResult r = finish_process(sim, 10000);
    EXPECT_EQ(r.exit_code, 1) << r.err; // no image
    std::string trace = slurp(dir + "/trace");
    EXPECT_NE(trace.find("host>sim F0 @115200 unheard"), std::string::npos) << trace;
    EXPECT_NE(trace.find("host>sim F0 @38400\n"), std::string::npos) << trace;
    EXPECT_NE(trace.find("# host set DTR on, RTS on"), std::string::npos) << trace;
    EXPECT_NE(trace.find("sim>host F7"), std::string::npos) << trace;
    EXPECT_TRUE(remove_temp_dir(dir));
}

// A host that writes far more than the line holds at once has all of it
// heard, in order, before the close and reopen that follow it: a request
// after them is answered.
TEST(Q7simSocket, MoreBytesThanTheLineHoldsAreAllHeardBeforeTheReopen)
{
    std::string dir = new_temp_dir("q7sim-socket");
    ASSERT_FALSE(dir.empty());
    Process sim = start_process(built_binary("q7sim"), {"--listen", "127.0.0.1:0", "--trace", dir + "/trace"});
    std::string address = first_line(sim);
    ASSERT_FALSE(address.empty());
    int fd = connect_to(address);
    ASSERT_GE(fd, 0);
    send_open(fd, 1000000); // 40 000 bytes in 0.4 s
    const size_t count = 40000;
    for (size_t at = 0; at < count; at += FRAME_MAX_BYTES) {
        Bytes part(at + FRAME_MAX_BYTES < count ? FRAME_MAX_BYTES : count - at);
        for (size_t i = 0; i < part.size(); ++i)
            part[i] = static_cast<uint8_t>((at + i) & 0x7F);
        send_frame(fd, FRAME_BYTES, part);
    }
    send_frame(fd, FRAME_CLOSE, {});
    send_open(fd, 38400);
    send_frame(fd, FRAME_BYTES, VERSION_REQUEST);
    EXPECT_EQ(receive(fd, 16, 5000).size(), 16u);
    close(fd);
    kill(sim.pid, SIGTERM);
    finish_process(sim, 10000);
    std::string trace = slurp(dir + "/trace");
    size_t heard = 0;
    for (size_t at = trace.find("@1000000 unheard"); at != std::string::npos; at = trace.find("@1000000 unheard", at + 1))
        ++heard;
    EXPECT_EQ(heard, count);
    size_t last_fast = trace.rfind("@1000000 unheard");
    EXPECT_LT(last_fast, trace.find("# host closed the line"));
    EXPECT_TRUE(remove_temp_dir(dir));
}

// A host that breaks the framing loses its connection, with the reason on
// q7sim's standard error; the next host is heard as if none came before.
TEST(Q7simSocket, AHostThatBreaksTheFramingIsCutOffAndTheNextIsHeard)
{
    Process sim = start_process(built_binary("q7sim"), {"--listen", "127.0.0.1:0"});
    std::string address = first_line(sim);
    ASSERT_FALSE(address.empty());
    int fd = connect_to(address);
    ASSERT_GE(fd, 0);
    send_frame(fd, FRAME_BYTES, VERSION_REQUEST); // on a port never opened
    bool ended = false;
    EXPECT_TRUE(receive(fd, 1, 2000, &ended).empty());
    EXPECT_TRUE(ended);
    close(fd);

    fd = connect_to(address);
    ASSERT_GE(fd, 0);
    send_open(fd, 38400);
    send_frame(fd, FRAME_BYTES, VERSION_REQUEST);
    EXPECT_EQ(receive(fd, 16, 2000).size(), 16u);
    close(fd);
    kill(sim.pid, SIGTERM);
    ProcessResult r = finish_process(sim, 10000);
    EXPECT_NE(r.err.find("q7sim: " + address + ": bytes on a closed port; connection closed\n"), std::string::npos)
        << r.err;
}

// --listen takes an address and a port, and not beside --device.
TEST(Q7simSocket, AListenAddressThatCannotServeIsRefused)
{
    const struct {
        std::vector<std::string> args;
        int exit_code;
        const char* says;
    } rows[] = {
        {{"--listen", "127.0.0.1"}, 2, "bad value for --listen: 127.0.0.1"},
        {{"--listen", "localhost:0"}, 1, "localhost:0: not an address of the form A.B.C.D:PORT"},
        {{"--listen", "127.0.0.1:70000"}, 1, "127.0.0.1:70000: not an address"},
        {{"--listen", "127.0.0.1:0", "--device", "/dev/null"}, 2, "--listen and --device exclude each other"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.says);
        ProcessResult r = run_process(built_binary("q7sim"), row.args, {}, "", 10000);
        EXPECT_EQ(r.exit_code, row.exit_code);
        EXPECT_NE(r.err.find(row.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
