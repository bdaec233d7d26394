// The program's COM1 at 115 200 baud on the virtual machine, with the
// emulated instrument behind it at that rate, and one file sent through
// transfer_file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/logged_instrument.h"
#include "tests/support/transfer_support.h"

struct DosFile;

class TransferLine {
public:
    // sim_options: q7sim's words for the instrument's faults and settings.
    explicit TransferLine(const std::vector<std::string>& sim_options = {}, int64_t epoch_ms = 1'700'000'000'000);
    ~TransferLine();
    TransferLine(const TransferLine&) = delete;
    TransferLine& operator=(const TransferLine&) = delete;

    // Writes the file, opens it, sets the run's settings and the declared
    // size (length + 1 unless given), and runs the transfer with standard
    // output captured into out.
    int send(const Bytes& file, uint8_t flags = 0, uint16_t wait_ms = 0, bool wait_given = false,
             int64_t declared_size = -1);

    // The bytes that left the wire after the end of the nth complete message.
    Bytes after_message(size_t n) const;
    // Index in the wire's received bytes of the first byte of the nth message.
    size_t message_start(size_t n) const;

    LoggedInstrument instrument;
    std::string dir;
    std::string path;
    std::string out;
    int64_t started_us = 0;
    DosFile* file = nullptr;
    void (*before_transfer)(DosFile* file) = nullptr;
};
