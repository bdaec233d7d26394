// The whole load sequence, from the port's opening to the closing command,
// against the emulated instrument whose every answer the input may rewrite
// (see fuzzed_instrument.h). Input: a 14-byte set-up, then edit records.
//   0  switches: /I /Y /A /R /0 /W (bits 0 to 5)
//   1  bits 0-1 the rate (/B1../B4), bits 2-5 the /W value, bits 6-7 the
//      instrument's power-on rate (38 400, 57 600, 115 200, 28 800)
//   2  bits 0-2 the file's kind (mod 5), bits 3-7 a fault of the file (mod 8)
//   3  4  the file's version      5  6  the version the instrument holds
//   7  8  the file's length       9  the key at the prompt (0: 'y')
//   10 when Ctrl+C is typed (0: never)
//   11 when the fault of the file strikes, the port goes, or another key
//      is typed
//   12 bits 0-3 the instrument's channel, bit 4 the port goes at the time
//      of byte 11 (the next opening is refused)
//   13 the wall clock's second at the start (the centisecond stamp that
//      paces /W wraps when its low byte passes 127)
//
// Checked beyond a clean run: the receive ring's bounds at every port
// read; the run ends on one of the load's paths, with its last message and
// its exit code; a path that the set-up rules out is not taken; after
// "Success END" the instrument side holds exactly the file's stream in
// packets N-1 to 0, at least as many success replies were sent as were
// accepted, the total checksum shown is the file's, and the closing command
// is the one the switches ask for; no closing command on any other path.
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_program.h"
#include "fuzz/fuzzed_instrument.h"
#include "fuzz/load_paths.h"
#include "fuzz/reply_model.h"
#include "main/entry.h"
#include "main/load_sequence.h"
#include "platform/exit.h"
#include "platform/keyboard.h"
#include "platform/keyboard_test.h"
#include "protocol/wire_format.h"
#include "settings/run_settings.h"
#include "sim/packet_decoder.h"
#include "virtual/virtual_machine.h"

namespace {

enum FileFault : uint8_t {
    FILE_GOOD,
    FILE_LENGTH_OFF, // declares one byte more than it has
    FILE_BAD_ID,
    FILE_BAD_KIND,
    FILE_SIZE_OVER,
    FILE_MISSING,
    FILE_SHRINKS, // cut short at the fault's time
    FILE_GROWS,   // a byte longer at the fault's time
    FILE_FAULTS,
};

constexpr uint32_t INSTRUMENT_RATES[4] = {38400, 57600, 115200, 28800};
constexpr size_t MAX_LENGTH = 3100; // up to four packets
constexpr int64_t EVENT_STEP_US = 40000;
constexpr size_t IPL_OFFSET = 8192;

struct Setup {
    uint8_t flags = 0;
    uint8_t rate_index = 2;
    uint8_t wait_ms = 0;
    bool wait_given = false;
    uint32_t instrument_rate = 38400;
    int kind = 0;
    FileFault fault = FILE_GOOD;
    uint16_t file_version = 0;
    uint16_t installed_version = 0;
    size_t length = 8;
    char key = 'y';
    int64_t break_at_us = -1;
    int64_t event_at_us = -1;
    uint8_t channel = 0;
    bool port_goes = false;
    int64_t epoch_ms = 0;
};

Setup read_setup(FuzzInput& in)
{
    Setup s;
    uint8_t switches = in.byte();
    s.flags = switches & 0x1F;
    s.wait_given = switches & 0x20;
    uint8_t rates = in.byte();
    s.rate_index = static_cast<uint8_t>(1 + (rates & 0x03));
    s.wait_ms = s.wait_given ? static_cast<uint8_t>(1 + ((rates >> 2) & 0x0F) % 9) : 0;
    s.instrument_rate = INSTRUMENT_RATES[rates >> 6];
    uint8_t file = in.byte();
    s.kind = (file & 0x07) % 5;
    s.fault = static_cast<FileFault>((file >> 3) % FILE_FAULTS);
    s.file_version = in.word();
    s.installed_version = in.word();
    s.length = 8 + in.word() % (MAX_LENGTH - 8);
    if (s.flags & OPT_IPL)
        s.length += IPL_OFFSET;
    s.key = static_cast<char>(in.byte() ^ 'y');
    uint8_t break_code = in.byte();
    if (break_code != 0)
        s.break_at_us = break_code * EVENT_STEP_US;
    uint8_t event_code = in.byte();
    if (event_code != 0)
        s.event_at_us = event_code * EVENT_STEP_US;
    uint8_t instrument = in.byte();
    s.channel = instrument & 0x0F;
    s.port_goes = instrument & 0x10;
    s.epoch_ms = 1'700'000'000'000 + in.byte() * 1000;
    return s;
}

std::vector<uint8_t> make_file(const Setup& s)
{
    std::vector<uint8_t> file(s.length);
    uint32_t state = 0x9E3779B9u ^ s.file_version ^ static_cast<uint32_t>(s.length << 16);
    for (uint8_t& byte : file) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    size_t at = (s.flags & OPT_IPL) ? IPL_OFFSET : 0;
    uint32_t declared = static_cast<uint32_t>(s.length + 1);
    if (s.fault == FILE_LENGTH_OFF)
        ++declared;
    if (s.fault == FILE_SIZE_OVER)
        declared = 0x80001;
    const uint8_t header[8] = {0x00, static_cast<uint8_t>(s.kind), static_cast<uint8_t>(s.file_version >> 8),
                               static_cast<uint8_t>(s.file_version), static_cast<uint8_t>(declared >> 24),
                               static_cast<uint8_t>(declared >> 16), static_cast<uint8_t>(declared >> 8),
                               static_cast<uint8_t>(declared)};
    for (int i = 0; i < 8; ++i)
        file[at + i] = header[i];
    if (s.fault == FILE_BAD_ID)
        file[at] = 0x01;
    if (s.fault == FILE_BAD_KIND)
        file[at + 1] = 0x05;
    return file;
}

void type_break(void*)
{
    kbd_test_push(3);
}

void type_key(void*)
{
    kbd_test_push('n');
}

// As a port that vanished between a close and the next opening: the BIOS
// table no longer lists it.
void remove_port(void*)
{
    vm_set_bios_com_address(1, 0);
}

size_t resized_length;
void resize_file(void*)
{
    fuzz_file_resize(resized_length);
}

int run_load(void*)
{
    exit_register(on_exit_cleanup);
    kbd_set_break_handler(on_break);
    fuzz_restore_sigint();
    return run_load_sequence();
}

bool is_command(const std::vector<uint8_t>& m, uint8_t code)
{
    return m.size() == 6 && m[0] == SYSEX_START && m[1] == MAKER_ID && m[2] == HEADER_BYTE_2 &&
           m[3] == HEADER_BYTE_3 && m[4] == code && m[5] == SYSEX_END;
}

bool is_prepare(const std::vector<uint8_t>& m)
{
    return m.size() == 7 && m[1] == MAKER_ID && m[2] == HEADER_BYTE_2 && m[3] == HEADER_BYTE_3 &&
           m[4] == CMD_PREPARE_LOAD;
}

// What a successful load must leave on the instrument's side of the line.
void check_success(const Setup& s, const std::vector<uint8_t>& file, const FuzzedInstrument& peer)
{
    bool ipl = s.flags & OPT_IPL;
    std::vector<uint8_t> stream = file;
    if (!ipl)
        stream[0] = 0xFF;
    unsigned sum = 0;
    for (uint8_t byte : file)
        sum += byte;
    uint8_t checksum = static_cast<uint8_t>(-sum);
    stream.push_back(checksum);

    char total[64];
    snprintf(total, sizeof total, "\nTotal Check Sum= %02Xh\nSuccess END\n", checksum);
    if (!ends_with(fuzz_out, total))
        fuzz_fail("total checksum shown is not the file's (%02X)", checksum);

    const auto& messages = peer.host_messages;
    size_t prepare = messages.size();
    for (size_t i = 0; i < messages.size(); ++i)
        if (is_prepare(messages[i]))
            prepare = i;
    if (prepare == messages.size() || messages[prepare][5] != s.kind)
        fuzz_fail("no load preparation for kind %d", s.kind);

    int packets = static_cast<int>((stream.size() + 1023) / 1024);
    std::vector<uint8_t> received;
    size_t at = prepare + 1;
    for (int number = packets - 1; number >= 0; --number, ++at) {
        DecodedBlock block;
        if (at >= messages.size() || !decode_data_block(messages[at].data(), messages[at].size(), &block) ||
            block.number != number || block_verdict(block) != STATUS_OK)
            fuzz_fail("packet %d missing or malformed", number);
        received.insert(received.end(), block.data, block.data + block.count);
    }
    if (received != stream)
        fuzz_fail("the stream sent is not the file's");

    uint8_t closing = 0;
    if (!ipl && (s.flags & OPT_RESTART))
        closing = CMD_RESTART;
    else if (!ipl && (s.flags & OPT_FACTORY))
        closing = CMD_FACTORY;
    size_t after = messages.size() - at;
    if (closing ? after != 1 || !is_command(messages[at], closing) : after != 0)
        fuzz_fail("closing command wrong: %zu messages after the last packet", after);

    if (count_replies(peer.sent, STATUS_SUCCESS) < packets + 1)
        fuzz_fail("%d packets and the preparation acknowledged by %d success replies", packets,
                  count_replies(peer.sent, STATUS_SUCCESS));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    Setup s = read_setup(input);
    fuzz_reset_program(s.epoch_ms);

    std::vector<uint8_t> file = make_file(s);
    const char* name = fuzz_file(file.data(), file.size());
    run_settings.port = 1;
    run_settings.rate_index = s.rate_index;
    run_settings.wait_ms = s.wait_ms;
    run_settings.wait_given = s.wait_given;
    run_settings.flags = s.flags;
    run_settings.file_name = s.fault == FILE_MISSING ? "/nonexistent/IMAGE.BIN" : name;

    InstrumentConfig config;
    config.rate = s.instrument_rate;
    config.channel = s.channel;
    config.ipl = s.flags & OPT_IPL;
    config.versions[s.kind] = s.installed_version;
    FuzzedInstrument peer(config, &input);
    vm_attach_peer(1, &peer);
    kbd_test_script_reads(&s.key, 1);
    if (s.break_at_us >= 0)
        vm_call_at(s.break_at_us, type_break, nullptr);
    if (s.event_at_us >= 0) {
        if (s.fault == FILE_SHRINKS || s.fault == FILE_GROWS) {
            resized_length = s.fault == FILE_SHRINKS ? file.size() - 1 : file.size() + 1;
            vm_call_at(s.event_at_us, resize_file, nullptr);
        } else if (s.port_goes) {
            vm_call_at(s.event_at_us, remove_port, nullptr);
        } else {
            vm_call_at(s.event_at_us, type_key, nullptr);
        }
    }

    int code = fuzz_run(run_load, nullptr);
    vm_attach_peer(1, nullptr);

    LoadPath path = match_load_path(fuzz_out, fuzz_err, code);
    if (path == PATH_NONE || path == PATH_USAGE || path == PATH_COMMAND_LINE_ERROR)
        fuzz_fail("the run ended on no path of the load (exit code %d)", code);
    if (path == PATH_PORT_NOT_OPENED &&
        (!s.port_goes || s.event_at_us < 0 || fuzz_err != "COM 1 not exist or unable to use.\n"))
        fuzz_fail("COM1 refused, though its device was there");

    // Paths the set-up rules out.
    bool resized = (s.fault == FILE_SHRINKS || s.fault == FILE_GROWS) && s.event_at_us >= 0;
    bool header_fault = s.fault == FILE_BAD_ID || s.fault == FILE_BAD_KIND || s.fault == FILE_SIZE_OVER;
    if (path == PATH_ABORTED && s.break_at_us < 0)
        fuzz_fail("aborted without a Ctrl+C");
    if ((path == PATH_FILE_NOT_OPENED) != (s.fault == FILE_MISSING))
        fuzz_fail("file opening and the file disagree (path %s)", load_path_name(path));
    if ((path == PATH_HEADER_REJECTED) != header_fault)
        fuzz_fail("header verdict and the file disagree (path %s)", load_path_name(path));
    if (path == PATH_SUCCESS && (s.fault == FILE_LENGTH_OFF || header_fault || s.fault == FILE_MISSING))
        fuzz_fail("a faulty file loaded");
    if (fuzz_out.find("Read error occured.\n") != std::string::npos && !resized)
        fuzz_fail("read error from a file that did not change");
    if (fuzz_out.find("Different Parameter Size=") != std::string::npos && s.fault != FILE_LENGTH_OFF && !resized)
        fuzz_fail("length rule refused a good file");
    if ((s.flags & OPT_NO_PAUSE) && fuzz_out.find("Do you really want") != std::string::npos)
        fuzz_fail("prompt shown with /Y");
    if (path == PATH_NOT_NEWER && (s.flags & OPT_NO_VERSION_CHECK))
        fuzz_fail("version compared with /A");
    if (path == PATH_DECLINED && (s.flags & OPT_NO_PAUSE))
        fuzz_fail("declined with /Y");

    if (path == PATH_SUCCESS) {
        // Also when the file changed: only after its last byte was read
        // may a load succeed, and then with the bytes it had.
        check_success(s, file, peer);
    } else {
        for (const auto& message : peer.host_messages)
            if (is_command(message, CMD_RESTART) || is_command(message, CMD_FACTORY))
                fuzz_fail("closing command after a load that did not succeed");
    }
    return 0;
}
