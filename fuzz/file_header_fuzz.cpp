// The file header check and the length rule over any file contents, with
// and without /I. The first input byte picks the mode: bit 0 sets /I,
// bit 1 puts 8192 leading bytes before the rest of the input (so that a
// header at 8192 is in reach); the rest is the file.
//
// Checked beyond a clean run: the header check's verdict and every line it
// prints, against the file layout worked out here on its own; the length
// rule's verdict and message; and that a transfer refused by the length
// rule sends nothing.
#include <cstdio>
#include <string>
#include <vector>

#include "datafile/file_header.h"
#include "fuzz/fuzz_program.h"
#include "platform/files.h"
#include "protocol/data_transfer.h"
#include "serial/com_port.h"
#include "settings/run_settings.h"
#include "virtual/virtual_machine.h"

namespace {

constexpr uint8_t MODE_IPL = 0x01;
constexpr uint8_t MODE_LEADING_BYTES = 0x02;
constexpr size_t LEADING_BYTES = 8192;

class CountingPeer : public VirtualPeer {
public:
    size_t bytes = 0;
    void on_byte_from_host(uint8_t, int64_t) override { ++bytes; }
};

// What the header check must print for this file, and its verdict.
struct Expected {
    std::string text;
    int result;
    uint32_t declared_size;
};

std::string format(const char* f, unsigned long value)
{
    char text[64];
    snprintf(text, sizeof text, f, value);
    return text;
}

Expected expected_header(const std::vector<uint8_t>& file, bool ipl)
{
    size_t at = ipl ? 8192 : 0;
    auto next = [&]() -> int { return at < file.size() ? file[at++] : (at++, -1); };
    int id = next();
    if (id != 0) // the value as a 16-bit number: end of file shows FFFF
        return {format("Illegal ID 1st Data=%02lXH\n", static_cast<uint16_t>(id)), 1, 0};
    int attribute = next();
    if (attribute < 0 || attribute > 4)
        return {format("Bad Attribute=%02lXH\n", static_cast<uint16_t>(attribute)), 1, 0};
    int major = next() & 0xFF;
    int minor = next() & 0xFF;
    uint32_t size = 0;
    for (int i = 0; i < 4; ++i)
        size = size << 8 | static_cast<uint32_t>(next() & 0xFF);
    if (size > 0x80000)
        return {format("File Format Size Over=%06lXH\n", size), 1, 0};
    char text[128];
    int major_signed = major >= 0x80 ? major - 256 : major;
    snprintf(text, sizeof text, "<FILE>\n Attr=%02XH\n Ver.=%02d.%02d\n", attribute, major_signed, minor);
    return {text, 0, size};
}

struct Run {
    DosFile* file;
    bool ipl;
    int header_result;
    int length_result;
};

int run_header_check(void* arg)
{
    Run& run = *static_cast<Run*>(arg);
    run.header_result = read_file_header(run.file);
    return 0;
}

int run_transfer_start(void* arg)
{
    Run& run = *static_cast<Run*>(arg);
    file_rewind(run.file);
    run.length_result = transfer_file(run.file, true);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    fuzz_reset_program();
    uint8_t mode = data[0];
    std::vector<uint8_t> file;
    if (mode & MODE_LEADING_BYTES)
        file.assign(LEADING_BYTES, 0x5A);
    file.insert(file.end(), data + 1, data + size);
    bool ipl = mode & MODE_IPL;
    run_settings.flags = ipl ? OPT_IPL : 0;

    Run run{file_open_read(fuzz_file(file.data(), file.size()), file_read_limit()), ipl, -1, -1};
    if (run.file == nullptr)
        fuzz_fail("the in-memory file did not open");
    fuzz_run(run_header_check, &run);

    Expected want = expected_header(file, ipl);
    if (run.header_result != want.result || fuzz_out != want.text)
        fuzz_fail("header check: result %d, expected %d and \"%s\"", run.header_result, want.result,
                  want.text.c_str());
    if (want.result != 0)
        return 0;
    if (file_info.declared_size != want.declared_size)
        fuzz_fail("declared size %08X, expected %08X", file_info.declared_size, want.declared_size);

    // The length rule, as the transfer applies it before anything else.
    bool length_holds = file.size() + 1 == want.declared_size;
    if (length_holds) {
        if (check_file_length(run.file) != 0)
            fuzz_fail("length rule refused a file of %zu bytes declaring %u", file.size(), want.declared_size);
        return 0;
    }
    CountingPeer peer;
    vm_attach_peer(1, &peer);
    com_open(1, 4, '-');
    fuzz_out.clear();
    fuzz_run(run_transfer_start, &run);
    com_close();
    vm_attach_peer(1, nullptr);
    std::string message = format("Different Parameter Size=%08lXH\n", want.declared_size);
    if (run.length_result != 1 || fuzz_out != message || peer.bytes != 0)
        fuzz_fail("length rule: result %d, %zu bytes sent, expected \"%s\"", run.length_result, peer.bytes,
                  message.c_str());
    return 0;
}
