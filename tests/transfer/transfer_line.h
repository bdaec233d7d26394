// The program's COM1 at 115 200 baud on the virtual machine, with a scripted
// instrument behind it, and one file sent through transfer_file.
#pragma once
#include <cstdint>
#include <string>

#include "tests/support/transfer_support.h"

struct DosFile;

class TransferLine {
public:
    explicit TransferLine(int64_t epoch_ms = 1'700'000'000'000);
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
    // Index in instrument.received of the first byte of the nth message.
    size_t message_start(size_t n) const;

    ScriptedInstrument instrument{1};
    std::string dir;
    std::string path;
    std::string out;
    int64_t started_us = 0;
    DosFile* file = nullptr;
    void (*before_transfer)(DosFile* file) = nullptr;
};
