/*
 * Sends one file through transfer_file over an emulated serial line and keeps what a test needs to
 * examine it. The constructor starts the virtual machine, attaches the instrument and opens the
 * port; send then fills the shared run_settings and file_info before the transfer. message_start
 * and after_message search the bytes the instrument received, so they have something to find only
 * after send.
 */
#include "tests/transfer/transfer_line.h"

#include "datafile/file_header.h"
#include "platform/delay.h"
#include "platform/files.h"
#include "platform/keyboard_test.h"
#include "protocol/data_transfer.h"
#include "serial/com_port.h"
#include "settings/run_settings.h"
#include "virtual/virtual_machine.h"

namespace {

std::vector<std::string> at_115200(std::vector<std::string> options)
{
    options.insert(options.begin(), {"--rate", "115200"});
    return options;
}

} // namespace

TransferLine::TransferLine(const std::vector<std::string>& sim_options, int64_t epoch_ms)
    : instrument(1, at_115200(sim_options))
{
    vm_start(epoch_ms);
    instrument.attach();
    kbd_test_script("", 0);
    receive_ring = ReceiveRing{};
    com_open(1, 6, '-');
    dir = fixture_dir();
}

TransferLine::~TransferLine()
{
    if (file != nullptr)
        file_close(file);
    com_close();
    vm_attach_peer(1, nullptr);
}

int TransferLine::send(const Bytes& bytes, uint8_t flags, uint16_t wait_ms, bool wait_given, int64_t declared_size)
{
    path = write_fixture(dir, "IMAGE.BIN", bytes);
    run_settings = RunSettings{};
    run_settings.port = 1;
    run_settings.rate_index = 4;
    run_settings.flags = flags;
    run_settings.wait_ms = wait_ms;
    run_settings.wait_given = wait_given ? 1 : 0;
    file = file_open_read(path.c_str(), file_read_limit());
    if (file == nullptr)
        return -1;
    file_info = FileInfo{};
    file_info.kind = PRESET;
    // A negative declared_size selects the default: 2500 bytes are declared as 2501, while an
    // explicit 0 stays 0.
    file_info.declared_size = declared_size < 0 ? static_cast<uint32_t>(bytes.size() + 1)
                                                : static_cast<uint32_t>(declared_size);
    // The hook runs with the file open and file_info filled, but before started_us is taken, so
    // virtual time it spends is not counted.
    if (before_transfer != nullptr)
        before_transfer(file);
    started_us = vm_now_us();
    int result;
    {
        StreamCapture capture;
        result = transfer_file(file, !(flags & OPT_IPL));
        out = capture.text();
    }
    delay_ms(20); // lets the last bytes leave the wire
    return result;
}

size_t TransferLine::message_start(size_t n) const
{
    const Bytes& received = instrument.wire().received;
    size_t seen = 0;
    for (size_t i = 0; i < received.size(); ++i) {
        if (received[i] != 0xF0)
            continue;
        // The index n counts from zero, so n = 1 skips the first 0xF0 and returns the second; too
        // few give the received size.
        if (seen++ == n)
            return i;
    }
    return received.size();
}

Bytes TransferLine::after_message(size_t n) const
{
    const Bytes& received = instrument.wire().received;
    // at(n) throws std::out_of_range when message n was not recorded.
    size_t end = message_start(n) + instrument.wire().messages.at(n).size();
    return Bytes(received.begin() + static_cast<long>(end), received.end());
}
