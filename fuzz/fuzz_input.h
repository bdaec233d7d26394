// Reads a fuzz input front to back; past its end every read gives 0, so
// that a short input is a valid one.
#pragma once
#include <cstddef>
#include <cstdint>

class FuzzInput {
public:
    FuzzInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    bool empty() const { return at_ >= size_; }
    size_t left() const { return empty() ? 0 : size_ - at_; }
    uint8_t byte() { return empty() ? 0 : data_[at_++]; }
    uint16_t word() // high byte first
    {
        uint16_t high = byte();
        return static_cast<uint16_t>(high << 8 | byte());
    }
    // Up to count bytes; *taken says how many there were.
    const uint8_t* bytes(size_t count, size_t* taken)
    {
        size_t n = count < left() ? count : left();
        const uint8_t* start = data_ + at_;
        at_ += n;
        *taken = n;
        return start;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Times in an input are gap codes of one byte:
//   0x00-0x7F  code x 100 us after the previous event;
//   0x80-0xBF  (code - 0x80) x 100 us after the end of the host's next
//              message (see sync_code), so that a reply can follow its
//              request wherever the request falls;
//   0xC0-0xFF  (code - 0xC0) x 100 ms after the previous event, for waits
//              as long as a whole wait's tries.
constexpr uint8_t GAP_SYNC = 0x80;
constexpr uint8_t GAP_LONG = 0xC0;

inline bool sync_code(uint8_t code)
{
    return code >= GAP_SYNC && code < GAP_LONG;
}

inline int64_t gap_us(uint8_t code)
{
    if (code < GAP_LONG)
        return (code & 0x7F) * 100;
    return (code - GAP_LONG) * 100000;
}
