#include "tests/support/transfer_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

#include "sim/packet_decoder.h"

namespace {

std::vector<std::string>& dirs_to_remove()
{
    static std::vector<std::string> dirs;
    static bool registered = false;
    static pid_t owner = getpid();
    if (!registered) {
        registered = true;
        std::atexit([] {
            // A forked child leaves the folders to the process that made them.
            if (getpid() != owner)
                return;
            for (const auto& dir : dirs_to_remove()) {
                std::error_code ignored;
                std::filesystem::remove_all(dir, ignored);
            }
        });
    }
    return dirs;
}

std::string hex_bytes(const std::vector<uint8_t>& bytes)
{
    std::string text;
    char piece[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(piece, sizeof piece, i ? " %02X" : "%02X", bytes[i]);
        text += piece;
    }
    return text;
}

} // namespace

std::string fixture_dir()
{
    const char* base = getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/dumputil-test.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    std::string dir(buffer.data());
    dirs_to_remove().push_back(dir);
    return dir;
}

std::string write_fixture(const std::string& dir, const std::string& name, const Bytes& bytes)
{
    std::string path = dir + "/" + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        throw std::runtime_error("cannot write " + path);
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return path;
}

Bytes system_image(int kind, uint16_t version, size_t length, uint32_t seed, size_t header_offset)
{
    Bytes image(length);
    uint32_t state = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < length; ++i) {
        state = state * 1103515245u + 12345u;
        image[i] = static_cast<uint8_t>(state >> 16);
    }
    uint32_t declared = static_cast<uint32_t>(length + 1);
    const uint8_t header[8] = {0x00, static_cast<uint8_t>(kind), static_cast<uint8_t>(version >> 8),
                               static_cast<uint8_t>(version), static_cast<uint8_t>(declared >> 24),
                               static_cast<uint8_t>(declared >> 16), static_cast<uint8_t>(declared >> 8),
                               static_cast<uint8_t>(declared)};
    for (size_t i = 0; i < 8 && header_offset + i < length; ++i)
        image[header_offset + i] = header[i];
    return image;
}

Bytes expected_stream(const Bytes& file, bool ipl)
{
    Bytes stream = file;
    if (!ipl && !stream.empty())
        stream[0] = 0xFF;
    uint8_t sum = 0;
    for (uint8_t byte : file)
        sum = static_cast<uint8_t>(sum + byte);
    // The checksum byte makes the bytes as stored sum to zero.
    stream.push_back(static_cast<uint8_t>(-sum));
    return stream;
}

StdoutCapture::StdoutCapture()
{
    std::fflush(stdout);
    saved_ = dup(1);
    memfd_ = memfd_create("captured-stdout", 0);
    dup2(memfd_, 1);
}

StdoutCapture::~StdoutCapture()
{
    text();
}

std::string StdoutCapture::text()
{
    if (done_)
        return text_;
    done_ = true;
    dup2(saved_, 1);
    close(saved_);
    char buffer[4096];
    ssize_t n;
    off_t offset = 0;
    while ((n = pread(memfd_, buffer, sizeof buffer, offset)) > 0) {
        text_.append(buffer, static_cast<size_t>(n));
        offset += n;
    }
    close(memfd_);
    return text_;
}

Bytes status_reply(uint8_t code)
{
    return {0xF0, 0x42, 0x30, 0x4C, 0x41, code, 0xF7};
}

Bytes version_reply(const uint16_t versions[5])
{
    Bytes reply = {0xF0, 0x42, 0x30, 0x4C, 0x40};
    for (int k = 0; k < 5; ++k) {
        reply.push_back(static_cast<uint8_t>(versions[k] & 0x7F));
        reply.push_back(static_cast<uint8_t>((versions[k] >> 8) & 0x7F));
    }
    reply.push_back(0xF7);
    return reply;
}

struct ScriptedInstrument::Shared {
    size_t log_used;
    size_t stream_used;
    char log[1 << 16];
    uint8_t stream[600 * 1024];
};

ScriptedInstrument::ScriptedInstrument(int com_number) : ScriptedPeer(com_number)
{
    void* memory = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        throw std::runtime_error("mmap failed");
    shared_ = static_cast<Shared*>(memory);
    shared_->log_used = 0;
    shared_->stream_used = 0;
    on_message = [this](ScriptedPeer&, const std::vector<uint8_t>& message, int64_t end_us) {
        answer(message, end_us);
    };
}

ScriptedInstrument::~ScriptedInstrument()
{
    munmap(shared_, sizeof(Shared));
}

std::string ScriptedInstrument::log() const
{
    return std::string(shared_->log, shared_->log_used);
}

Bytes ScriptedInstrument::stream() const
{
    return Bytes(shared_->stream, shared_->stream + shared_->stream_used);
}

void ScriptedInstrument::note(const std::string& line)
{
    if (line.compare(0, 5, "baud ") == 0 && shared_->log_used > 0) {
        std::string text = log();
        size_t previous = text.rfind('\n', text.size() - 2);
        if (text.substr(previous == std::string::npos ? 0 : previous + 1) == line + "\n")
            return;
    }
    size_t room = sizeof shared_->log - shared_->log_used;
    size_t take = line.size() + 1 <= room ? line.size() : 0;
    if (take == 0)
        return;
    std::memcpy(shared_->log + shared_->log_used, line.data(), take);
    shared_->log_used += take;
    shared_->log[shared_->log_used++] = '\n';
}

void ScriptedInstrument::on_open(int64_t t_us)
{
    ScriptedPeer::on_open(t_us);
    note("open");
}

void ScriptedInstrument::on_close(int64_t t_us)
{
    ScriptedPeer::on_close(t_us);
    note("close");
    if (refuse_after_closes > 0 && ++closes_seen_ >= refuse_after_closes)
        vm_set_open_refusal(com, "Device or resource busy");
}

void ScriptedInstrument::on_line_settings(uint32_t new_baud, uint8_t new_line_control, int64_t t_us)
{
    ScriptedPeer::on_line_settings(new_baud, new_line_control, t_us);
    note("baud " + std::to_string(new_baud));
}

void ScriptedInstrument::send_reply(const std::vector<uint8_t>& bytes, int64_t at_us)
{
    reply(bytes, at_us);
    // The copy queues behind the original, back to back on the line.
    if (double_replies)
        reply(bytes, at_us);
}

void ScriptedInstrument::answer(const std::vector<uint8_t>& m, int64_t end_us)
{
    bool hears = answer_baud == 0 || baud == answer_baud;
    int64_t at = end_us + reply_delay_us;
    char text[64];
    if (m.size() == 6 && m[1] == 0x42 && m[2] == 0x23 && m[3] == 0x4C && m[4] == 0x00) {
        note("version");
        if (silent_version_requests > 0) {
            --silent_version_requests;
            return;
        }
        if (hears)
            send_reply(version_reply(versions), at);
    } else if (m == Bytes{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}) {
        note("identity");
        if (hears)
            send_reply({0xF0, 0x7E, 0x00, 0x06, 0x02, 0x42, 0x4C, 0x00, 0x07, 0x00, 0x01, 0x02, 0x00, 0x00, 0xF7}, at);
    } else if (m.size() == 7 && m[1] == 0x42 && (m[2] & 0xF0) == 0x30 && m[3] == 0x4C && m[4] == 0x02) {
        std::snprintf(text, sizeof text, "rate %02X", m[5]);
        note(text);
        if (hears) {
            send_reply({0xF0, 0x42, 0x30, 0x4C, 0x0E, 0x00, 0x02, 0xF7}, at);
            if (++rate_changes_ == 2)
                answer_baud = baud_after_switch;
        }
    } else if (m.size() == 7 && m[1] == 0x42 && m[2] == 0x23 && m[3] == 0x4C && m[4] == 0x02) {
        note("prepare " + std::to_string(m[5]));
        if (hears)
            send_reply(status_reply(prepare_status), at);
    } else if (m.size() == 6 && m[2] == 0x23 && m[4] == 0x05) {
        note("restart");
    } else if (m.size() == 6 && m[2] == 0x23 && m[4] == 0x06) {
        note("factory");
    } else {
        DecodedBlock block;
        if (!decode_data_block(m.data(), m.size(), &block)) {
            note("other " + hex_bytes(m));
            return;
        }
        bool ok = block.format_ok && block.length_ok && block.checksum_ok;
        std::snprintf(text, sizeof text, "block %d %d %s", block.number, block.count, ok ? "ok" : "bad");
        note(text);
        for (int i = 0; i < block.count && shared_->stream_used < sizeof shared_->stream; ++i)
            shared_->stream[shared_->stream_used++] = block.data[i];
        if (on_block)
            on_block(block.number, on_block_arg);
        if (!hears || block.number == mute_packet)
            return;
        bool fail = fail_packet == ANY_PACKET || block.number == fail_packet;
        send_reply(status_reply(fail ? fail_status : (ok ? 0x00 : 0x02)), at);
    }
}
