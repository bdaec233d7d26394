// receive_message and every reader of the instrument's replies over any
// bytes arriving at any times. Input: the reader (byte 0), its settings
// (byte 1: the rate for the handshake's second message and the file's
// kind; bytes 2-3: the tries for receive_message), then (gap, byte) pairs:
// each byte goes on the line that long after the one before it, or after
// the end of the host's next message (gap codes: fuzz_input.h).
//
// Checked beyond a clean run: the receive ring's bounds at every port
// read; that nothing counts as a reply unless the bytes sent hold one of
// its shape (a success only with the maker's ID at offset 1 and its own
// 0x00 at offset 5 before its F7, a rate change only with the maker's ID
// and its own 0E 00 02, versions only with the maker's ID and all ten
// version bytes, an identity reply only with its device ID); that a wait
// that skips messages still ends within its tries; that each reader
// prints exactly its messages and ends as it must. For receive_message
// alone, byte 4 chooses the reply it awaits.
#include <regex>
#include <string>
#include <vector>

#include "datafile/file_header.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_program.h"
#include "fuzz/reply_model.h"
#include "protocol/midi_message.h"
#include "protocol/version_query.h"
#include "serial/com_port.h"
#include "settings/run_settings.h"
#include "virtual/virtual_machine.h"

namespace {

enum Reader {
    READ_MESSAGE,
    READ_STATUS,
    READ_VERSIONS,
    READ_LINK_RATE,
    READ_PREPARE,
    READ_ALL, // the exchanges of one load in order, on one stream
    READER_COUNT,
};

constexpr int16_t MAX_TRIES = 2000;

// Plays the input's (gap, byte) pairs onto the line, holding back at each
// pair that waits for the host until the host's next message has ended.
class ScriptPeer : public VirtualPeer {
public:
    explicit ScriptPeer(FuzzInput* pairs) : pairs_(pairs) {}

    std::vector<uint8_t> sent; // every byte put on the line

    void start(int64_t t_us)
    {
        at_us_ = t_us;
        play();
    }

    void on_byte_from_host(uint8_t byte, int64_t t_us) override
    {
        if (byte == 0xF0)
            in_message_ = true;
        if (byte != 0xF7 || !in_message_)
            return;
        in_message_ = false;
        if (waiting_) {
            waiting_ = false;
            at_us_ = t_us + gap_us(held_code_);
            send(held_byte_);
            play();
        }
    }

private:
    void play()
    {
        while (pairs_->left() >= 2) {
            uint8_t code = pairs_->byte();
            uint8_t byte = pairs_->byte();
            if (sync_code(code)) {
                waiting_ = true;
                held_code_ = code;
                held_byte_ = byte;
                return;
            }
            at_us_ += gap_us(code);
            send(byte);
        }
    }

    void send(uint8_t byte)
    {
        sent.push_back(byte);
        vm_peer_send(1, &byte, 1, at_us_);
    }

    FuzzInput* pairs_;
    int64_t at_us_ = 0;
    bool in_message_ = false;
    bool waiting_ = false;
    uint8_t held_code_ = 0;
    uint8_t held_byte_ = 0;
};

struct Run {
    Reader reader;
    int16_t tries;
    AwaitedReply awaited = AWAIT_ANY_MESSAGE;
    int64_t elapsed_us = 0;
    bool returned = false;
    bool message = false;    // receive_message gave the buffer
    int statuses_taken = 0;  // status replies accepted
    int versions_taken = 0;
    bool link_rate_switched = false;
};

int run_reader(void* arg)
{
    Run& run = *static_cast<Run*>(arg);
    DeviceVersions versions{};
    switch (run.reader) {
    case READ_MESSAGE: {
        int64_t start = vm_now_us();
        uint8_t* reply = receive_message(run.tries, run.awaited);
        run.elapsed_us = vm_now_us() - start;
        if (reply != nullptr && reply != reply_buffer)
            fuzz_fail("receive_message gave neither the buffer nor nullptr");
        run.message = reply != nullptr;
        break;
    }
    case READ_STATUS:
        run.statuses_taken += check_status() == 0;
        break;
    case READ_VERSIONS:
        run.versions_taken += query_versions(&versions) == 0;
        break;
    case READ_LINK_RATE:
        switch_link_rate(false);
        run.link_rate_switched = true;
        break;
    case READ_PREPARE:
        prepare_load(file_info.kind);
        ++run.statuses_taken;
        break;
    case READ_ALL:
        run.versions_taken += query_versions(&versions) == 0;
        switch_link_rate(false);
        run.link_rate_switched = true;
        run.versions_taken += query_versions(&versions) == 0;
        prepare_load(file_info.kind);
        ++run.statuses_taken;
        for (int i = 0; i < 2; ++i)
            run.statuses_taken += check_status() == 0;
        break;
    case READER_COUNT:
        break;
    }
    run.returned = true;
    return 0;
}

const std::regex STATUS_FAILURE("^\nReceive Time OUT\n$|^\nWooooops!!! (Format error|Checksum error|Time out "
                                "error|Hardware error|Undefined ID) occured!\n$");
#define VERSION_VALUE "(--\\.--|(-[0-9]{1,3}|[0-9]{2,3})\\.[0-9]{2,3})( <<)?"
const std::regex VERSION_LINES("^\n SYSTEM ver\\.=" VERSION_VALUE "\n  PCM   ver\\.=" VERSION_VALUE
                               "\n PRESET ver\\.=" VERSION_VALUE "\n  DEMO  ver\\.=" VERSION_VALUE
                               "\n  IPL   ver\\.=" VERSION_VALUE "$");

bool awaited_shape_holds(AwaitedReply awaited)
{
    switch (awaited) {
    case AWAIT_ANY_MESSAGE:
        return true;
    case AWAIT_STATUS:
    case AWAIT_RATE_CHANGE:
        return reply_byte(1) == 0x42;
    case AWAIT_VERSIONS:
        return reply_byte(1) == 0x42 && reply_byte(14) >= 0;
    case AWAIT_IDENTITY:
        return reply_byte(2) >= 0;
    }
    return false;
}

int marks(const std::string& text)
{
    int count = 0;
    for (size_t at = text.find(" <<"); at != std::string::npos; at = text.find(" <<", at + 1))
        ++count;
    return count;
}

void check_single_reader(const Run& run, int code)
{
    switch (run.reader) {
    case READ_MESSAGE:
        if (!fuzz_out.empty())
            fuzz_fail("receive_message printed");
        if (run.message && run.tries <= 1)
            fuzz_fail("a message within %d tries", run.tries);
        if (run.message && (reply_buffer[0] != 0xF0 ||
                            (reply_end_offset < REPLY_BUFFER_SIZE && reply_buffer[reply_end_offset] != 0xF7)))
            fuzz_fail("collected message does not run from F0 to F7 (end at %d)", reply_end_offset);
        if (run.message && !awaited_shape_holds(run.awaited))
            fuzz_fail("a message that cannot be the reply awaited (%d) was taken", run.awaited);
        // Polls of 4 ms while waiting, skipped messages' polls included,
        // and at most as many of 2 ms for the message taken.
        if (run.tries >= 1 && run.elapsed_us > static_cast<int64_t>(run.tries) * 6000)
            fuzz_fail("a wait of %d tries lasted %lld us", run.tries, static_cast<long long>(run.elapsed_us));
        break;
    case READ_STATUS:
        if (run.statuses_taken ? !fuzz_out.empty() : !std::regex_match(fuzz_out, STATUS_FAILURE))
            fuzz_fail("check_status printed the wrong text");
        break;
    case READ_VERSIONS:
        if (run.versions_taken == 0 && !fuzz_out.empty())
            fuzz_fail("a failed version query printed");
        if (run.versions_taken == 1 &&
            (!std::regex_match(fuzz_out, VERSION_LINES) || marks(fuzz_out) != (file_info.kind <= 4 ? 1 : 0)))
            fuzz_fail("version lines wrong");
        break;
    case READ_LINK_RATE:
        if (run.returned ? !fuzz_out.empty() : (code != 1 || fuzz_out != "\nCommunication Error\n"))
            fuzz_fail("switch_link_rate ended wrongly (exit code %d)", code);
        break;
    case READ_PREPARE:
        if (run.returned ? !fuzz_out.empty() : (code != 1 || !std::regex_match(fuzz_out, STATUS_FAILURE)))
            fuzz_fail("prepare_load ended wrongly (exit code %d)", code);
        break;
    case READ_ALL:
    case READER_COUNT:
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput input(data, size);
    fuzz_reset_program();
    Run run;
    run.reader = static_cast<Reader>(input.byte() % READER_COUNT);
    uint8_t settings = input.byte();
    run_settings.rate_index = static_cast<uint8_t>(1 + (settings & 0x03));
    file_info.kind = static_cast<int8_t>((settings >> 2) % 6); // 5: a kind no line is marked for
    int16_t tries = static_cast<int16_t>(input.word());
    run.tries = tries > MAX_TRIES ? static_cast<int16_t>(tries % MAX_TRIES) : tries;
    if (run.reader == READ_MESSAGE)
        run.awaited = static_cast<AwaitedReply>(input.byte() % (AWAIT_IDENTITY + 1));

    ScriptPeer peer(&input);
    vm_attach_peer(1, &peer);
    if (com_open(1, 4, '-') != 0)
        fuzz_fail("COM1 did not open");
    peer.start(vm_now_us());

    int code = fuzz_run(run_reader, &run);
    fuzz_check_ring();
    com_close();
    vm_attach_peer(1, nullptr);
    const std::vector<uint8_t>& sent = peer.sent;

    // No reader accepts more replies of a shape than the bytes hold; each
    // accepted reply is a message of its own.
    int messages_taken = run.message + run.versions_taken + run.statuses_taken + (run.link_rate_switched ? 3 : 0);
    if (messages_taken > count_replies(sent, ANY_MESSAGE))
        fuzz_fail("%d messages taken, %d sent", messages_taken, count_replies(sent, ANY_MESSAGE));
    if (run.statuses_taken > count_replies(sent, STATUS_SUCCESS))
        fuzz_fail("%d successes accepted, %d sent", run.statuses_taken, count_replies(sent, STATUS_SUCCESS));
    if (run.versions_taken > count_replies(sent, VERSION_REPLY))
        fuzz_fail("%d version replies accepted, %d sent", run.versions_taken, count_replies(sent, VERSION_REPLY));
    if (run.link_rate_switched &&
        (count_replies(sent, RATE_CHANGE_ACK) < 2 || count_replies(sent, IDENTITY_REPLY) < 1 ||
         count_replies(sent, ANY_MESSAGE) < 3))
        fuzz_fail("link rate switched without an identity reply and two acknowledgements");
    if (!run.returned && code != 1)
        fuzz_fail("ended with exit code %d", code);
    if (run.returned && code != 0)
        fuzz_fail("returned but exit code %d", code);
    if (!fuzz_err.empty())
        fuzz_fail("printed on standard error");
    check_single_reader(run, code);
    return 0;
}
