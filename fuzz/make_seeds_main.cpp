// Writes the seed inputs of the four fuzz targets into DIR/<target>/, taken
// from real exchanges: the emulated instrument's own answers (with the
// faults q7sim offers) to the program's requests, sample image files as the
// demo makes them, and the command lines of the README and the tests.
// Usage: fuzz_make_seeds DIR
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "datafile/sample_image.h"
#include "datafile/file_header.h"
#include "fuzz/fuzz_program.h"
#include "fuzz/fuzzed_instrument.h"
#include "protocol/midi_message.h"
#include "protocol/version_query.h"
#include "serial/com_port.h"
#include "settings/run_settings.h"
#include "virtual/virtual_machine.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string out_dir;
int written;

void write_seed(const std::string& target, const std::string& name, const Bytes& bytes)
{
    std::string dir = out_dir + "/" + target;
    mkdir(dir.c_str(), 0755);
    std::string path = dir + "/" + name;
    FILE* file = fopen(path.c_str(), "wb");
    if (file == nullptr) {
        perror(path.c_str());
        exit(1);
    }
    fwrite(bytes.data(), 1, bytes.size(), file);
    fclose(file);
    ++written;
}

// ---- file_header: sample images, as make_image writes them

Bytes sample_image(int kind, uint16_t version, size_t length, uint32_t seed)
{
    std::string path = out_dir + "/.sample.bin";
    if (write_sample_image(path.c_str(), kind, version, length, seed) != 0)
        exit(1);
    Bytes bytes;
    FILE* file = fopen(path.c_str(), "rb");
    int c;
    while ((c = fgetc(file)) != EOF)
        bytes.push_back(static_cast<uint8_t>(c));
    fclose(file);
    remove(path.c_str());
    return bytes;
}

void file_header_seeds()
{
    struct Row {
        const char* name;
        uint8_t mode; // bit 0 /I, bit 1 8192 leading bytes
        Bytes file;
    };
    Bytes smallest = {0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x09};
    Bytes preset = sample_image(2, 0x0105, 600, 1);
    Bytes ipl_body = sample_image(4, 0x0103, 40, 2);
    Bytes wrong_length = sample_image(0, 0x0201, 1000, 3);
    wrong_length[7] = static_cast<uint8_t>(wrong_length[7] - 1);
    Bytes bad_attribute = smallest;
    bad_attribute[1] = 0x05;
    Bytes size_over = {0x00, 0x01, 0x01, 0x00, 0x00, 0x08, 0x00, 0x01};
    const Row rows[] = {
        {"smallest", 0, smallest},
        {"preset_600", 0, preset},
        {"ipl_header_at_8192", 3, ipl_body},
        {"ipl_too_short", 1, smallest},
        {"length_mismatch", 0, wrong_length},
        {"bad_attribute", 0, bad_attribute},
        {"size_over", 0, size_over},
        {"empty", 0, {}},
    };
    for (const Row& row : rows) {
        Bytes seed = {row.mode};
        seed.insert(seed.end(), row.file.begin(), row.file.end());
        write_seed("file_header", row.name, seed);
    }
}

// ---- replies: the instrument's answers with their times, as (gap, byte) pairs

// The fine gap code that waits at least gap (up to 12.7 ms), after the
// previous byte or, with sync, after the host's next message.
uint8_t fine_code(int64_t gap, bool sync)
{
    int64_t steps = (gap + 99) / 100;
    return static_cast<uint8_t>((steps > 0x7F ? 0x7F : steps) | (sync ? GAP_SYNC : 0));
}

// Each reply as the instrument gave it: its first byte the instrument's
// time after the request it answers (with_requests), or after the start;
// its other bytes back to back. A longer wait than one code reaches is
// filled with real-time bytes, which every reader drops.
Bytes encode_pairs(const FuzzedInstrument& peer, int64_t origin_us, bool with_requests)
{
    Bytes pairs;
    int64_t at = origin_us;
    for (size_t i = 0; i < peer.sent.size(); ++i) {
        bool first = i == 0 || peer.sent_at[i] != peer.sent_at[i - 1] || peer.sent_after[i] != peer.sent_after[i - 1];
        if (!first) {
            pairs.push_back(0);
            pairs.push_back(peer.sent[i]);
            continue;
        }
        bool sync = with_requests && peer.sent_after[i] >= 0;
        if (sync)
            at = peer.sent_after[i];
        int64_t gap = peer.sent_at[i] > at ? peer.sent_at[i] - at : 0;
        if (gap > gap_us(0x7F)) {
            pairs.push_back(fine_code(0, sync));
            pairs.push_back(0xF8);
            sync = false;
            while (gap > gap_us(0x7F) + gap_us(GAP_LONG + 1)) {
                int64_t steps = (gap - gap_us(0x7F)) / gap_us(GAP_LONG + 1);
                uint8_t code = static_cast<uint8_t>(GAP_LONG + (steps > 0x3F ? 0x3F : steps));
                pairs.push_back(code);
                pairs.push_back(0xF8);
                gap -= gap_us(code);
                at += gap_us(code);
            }
        }
        uint8_t code = fine_code(gap, sync);
        pairs.push_back(code);
        pairs.push_back(peer.sent[i]);
        at += gap_us(code);
    }
    return pairs;
}

enum Reader { READ_MESSAGE, READ_STATUS, READ_VERSIONS, READ_LINK_RATE, READ_PREPARE, READ_ALL };

int run_exchanges(void* arg)
{
    Reader reader = *static_cast<Reader*>(arg);
    DeviceVersions versions{};
    switch (reader) {
    case READ_MESSAGE:
    case READ_VERSIONS:
        query_versions(&versions);
        break;
    case READ_LINK_RATE:
        switch_link_rate(false);
        break;
    case READ_STATUS:
    case READ_PREPARE:
        prepare_load(file_info.kind);
        break;
    case READ_ALL:
        query_versions(&versions);
        switch_link_rate(false);
        query_versions(&versions);
        prepare_load(file_info.kind);
        break;
    }
    return 0;
}

void replies_seeds()
{
    struct Variant {
        const char* name;
        void (*apply)(InstrumentConfig&);
    };
    const Variant variants[] = {
        {"plain", [](InstrumentConfig&) {}},
        {"realtime", [](InstrumentConfig& c) { c.realtime_in_replies = true; }},
        {"noise", [](InstrumentConfig& c) { c.noise_bytes = 3; }},
        {"long", [](InstrumentConfig& c) { c.long_replies = true; }},
        {"late", [](InstrumentConfig& c) { c.reply_delay_ms = 300; }},
        {"refused", [](InstrumentConfig& c) { c.prepare_status = 0x02; }},
        {"channel15", [](InstrumentConfig& c) { c.channel = 15; }},
    };
    const struct {
        const char* name;
        Reader reader;
        uint8_t settings; // bits 0-1 rate index - 1, bits 2+ the kind
        int16_t tries;
    } readers[] = {
        {"message", READ_MESSAGE, 0x01, 100}, {"status", READ_STATUS, 0x09, 800},
        {"versions", READ_VERSIONS, 0x09, 0},  {"link_rate", READ_LINK_RATE, 0x02, 0},
        {"link_rate_57600", READ_LINK_RATE, 0x06, 0},
        {"prepare", READ_PREPARE, 0x0D, 0},    {"all", READ_ALL, 0x09, 0},
    };
    for (const auto& r : readers) {
        for (const Variant& v : variants) {
            fuzz_reset_program();
            InstrumentConfig config;
            v.apply(config);
            FuzzInput no_edits(nullptr, 0);
            FuzzedInstrument peer(config, &no_edits);
            vm_attach_peer(1, &peer);
            run_settings.rate_index = static_cast<uint8_t>(1 + (r.settings & 0x03));
            file_info.kind = static_cast<int8_t>((r.settings >> 2) % 6);
            com_open(1, 4, '-');
            int64_t origin = vm_now_us();
            Reader reader = r.reader;
            fuzz_run(run_exchanges, &reader);
            com_close();
            vm_attach_peer(1, nullptr);
            Bytes seed = {static_cast<uint8_t>(r.reader), r.settings, static_cast<uint8_t>(r.tries >> 8),
                          static_cast<uint8_t>(r.tries)};
            // The status and message readers send no request of their own.
            bool with_requests = r.reader != READ_STATUS && r.reader != READ_MESSAGE;
            Bytes pairs = encode_pairs(peer, origin, with_requests);
            seed.insert(seed.end(), pairs.begin(), pairs.end());
            write_seed("replies", std::string(r.name) + "_" + v.name, seed);
        }
    }
}

// ---- load: set-ups of real loads, and the faults q7sim offers as edits

void load_seeds()
{
    enum : uint8_t { I = 0x01, Y = 0x02, A = 0x04, R = 0x08, F = 0x10, W = 0x20 };
    enum : uint8_t { KEEP = 0, DROP = 1, PATCH = 3, DOUBLE = 7, DELAY = 8, REALTIME = 9, MORE = 0x80 };
    struct Row {
        const char* name;
        Bytes setup; // the 14 set-up bytes (missing ones are 0)
        Bytes edits;
    };
    // Byte 1: rate index - 1 | wait << 2 | instrument rate << 6; byte 2: kind | fault << 3.
    const Row rows[] = {
        {"b2_y", {Y, 0x01, 2, 1, 5, 1, 2, 0x07, 0xD0}, {}},
        {"b4_handshake", {Y, 0x03, 2, 1, 5, 1, 2, 0x07, 0xD0}, {}},
        {"b3_57600", {Y, 0x02, 0, 2, 1, 2, 0, 0x03, 0x00}, {}},
        {"b1_28800_prompt", {0, 0x00, 1, 1, 0, 0, 0, 0x01, 0x00}, {}},
        {"instrument_at_115200", {Y, 0x03 | 0x80, 3, 1, 1, 0, 0, 0x02, 0x00}, {}},
        {"ipl_restart", {I | Y | R, 0x01, 4, 1, 6, 1, 5, 0x00, 0x40}, {}},
        {"restart", {Y | R, 0x01, 2, 1, 5, 1, 2, 0x00, 0x20}, {}},
        {"factory", {Y | F, 0x01, 2, 1, 5, 1, 2, 0x00, 0x20}, {}},
        {"wait3", {Y | W, 0x01 | (2 << 2), 2, 1, 5, 1, 2, 0x05, 0x00}, {}},
        {"not_newer", {Y, 0x01, 2, 1, 2, 1, 2, 0x00, 0x20}, {}},
        {"not_newer_with_a", {Y | A, 0x01, 2, 1, 2, 1, 2, 0x00, 0x20}, {}},
        {"declined", {0, 0x01, 2, 1, 5, 1, 2, 0x00, 0x20, 'n' ^ 'y'}, {}},
        {"ctrl_c", {Y, 0x01, 2, 1, 5, 1, 2, 0x07, 0xD0, 0, 10}, {}},
        {"key_during_load", {Y, 0x01, 2, 1, 5, 1, 2, 0x07, 0xD0, 0, 0, 8}, {}},
        {"length_off", {Y, 0x01, 2 | (1 << 3), 1, 5, 1, 2, 0x00, 0x20}, {}},
        {"bad_id", {Y, 0x01, 2 | (2 << 3), 1, 5, 1, 2, 0x00, 0x20}, {}},
        {"missing_file", {Y, 0x01, 2 | (5 << 3), 1, 5, 1, 2, 0x00, 0x20}, {}},
        {"file_shrinks", {Y, 0x01, 2 | (6 << 3), 1, 5, 1, 2, 0x0B, 0xB8, 0, 0, 3}, {}},
        {"channel_9", {Y, 0x03, 2, 1, 5, 1, 2, 0x00, 0x20, 0, 0, 0, 9}, {}},
        {"port_gone_before_reopen", {Y, 0x03, 2, 1, 5, 1, 2, 0x00, 0x20, 0, 0, 1, 0x10}, {}},
        {"wait_across_the_stamp_wrap", {Y | W, 0x01 | (8 << 2), 2, 1, 5, 1, 2, 0x0C, 0x00, 0, 0, 0, 0, 126}, {}},
        // Version request, preparation, then the packets: edits go in that order.
        {"prepare_refused", {Y, 0x01, 2, 1, 5, 1, 2, 0x00, 0x20}, {KEEP, PATCH, 5, 0x01}},
        {"packet_checksum_error", {Y, 0x01, 2, 1, 5, 1, 2, 0x07, 0xD0}, {KEEP, KEEP, PATCH, 5, 0x02}},
        {"last_reply_dropped", {Y, 0x01, 2, 1, 5, 1, 2, 0x07, 0xD0}, {KEEP, KEEP, KEEP, DROP}},
        {"replies_doubled", {Y | R, 0x01, 2, 1, 5, 1, 2, 0x07, 0xD0}, {DOUBLE, DOUBLE, DOUBLE, DOUBLE}},
        {"realtime_in_reply", {Y, 0x01, 2, 1, 5, 1, 2, 0x07, 0xD0}, {REALTIME, 3, 0, REALTIME | 0, 6, 2}},
        {"late_reply", {Y, 0x01, 2, 1, 5, 1, 2, 0x07, 0xD0}, {DELAY, 0xC3, KEEP, DELAY | MORE, 0xBF, DELAY, 0xC2}},
    };
    for (const Row& row : rows) {
        Bytes seed = row.setup;
        seed.resize(14, 0);
        seed.insert(seed.end(), row.edits.begin(), row.edits.end());
        write_seed("load", row.name, seed);
    }
}

// ---- command_line: the README's and the tests' command lines

void command_line_seeds()
{
    const struct {
        const char* name;
        std::vector<std::string> args;
    } rows[] = {
        {"none", {}},
        {"os_c2_b4", {"os", "/C2", "/B4"}},
        {"preset_b4_r", {"preset", "/B4", "/R"}},
        {"two_names", {"A", "B"}},
        {"leftmost_port", {"/C2", "/C3", "X"}},
        {"first_error_from_the_right", {"/X", "/C9", "X"}},
        {"lower_case", {"/c3", "-i", "x"}},
        {"extra_characters", {"/C12", "/Yes", "os"}},
        {"waits", {"/W", "/W0", "/W9", "os"}},
        {"factory_and_letter_o", {"/0", "/O", "os"}},
        {"slash_alone", {"/", "os"}},
        {"dash_alone", {"-", "os"}},
        {"paths", {"..\\os", "os.", "fw/os", "\\home\\me\\os.bin"}},
        {"empty_name", {""}},
        {"only_switches", {"/Y", "/A", "/R"}},
        {"all_switches", {"image", "/I", "/Y", "/A", "/R", "/0", "/W5", "/B3", "/C4"}},
    };
    for (const auto& row : rows) {
        Bytes seed;
        for (size_t i = 0; i < row.args.size(); ++i) {
            if (i > 0)
                seed.push_back(0);
            seed.insert(seed.end(), row.args[i].begin(), row.args[i].end());
        }
        write_seed("command_line", row.name, seed);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: fuzz_make_seeds DIR\n");
        return 2;
    }
    out_dir = argv[1];
    mkdir(out_dir.c_str(), 0755);
    fuzz_init();
    file_header_seeds();
    replies_seeds();
    load_seeds();
    command_line_seeds();
    printf("%d seeds in %s\n", written, out_dir.c_str());
    return 0;
}
