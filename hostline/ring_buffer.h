// A fixed ring of N items: pushed at the back, taken from the front, never
// allocating. A push into a full ring is refused, so that the caller decides
// what a full queue means (a dropped key, a line that overran).
#pragma once
#include <cstddef>

template <typename Item, size_t N>
struct RingBuffer {
    Item items[N];
    size_t head = 0;
    size_t count = 0;

    bool empty() const { return count == 0; }
    bool full() const { return count == N; }
    size_t size() const { return count; }
    static constexpr size_t capacity() { return N; }

    bool push(const Item& item)
    {
        if (full())
            return false;
        items[(head + count) % N] = item;
        ++count;
        return true;
    }
    // The front item; only when not empty.
    const Item& front() const { return items[head]; }
    Item& front() { return items[head]; }
    Item pop()
    {
        Item item = items[head];
        head = (head + 1) % N;
        --count;
        return item;
    }
    void clear()
    {
        head = 0;
        count = 0;
    }
};
