// Scripted keys in place of standard input, through the keyboard's host
// table. Linked by the tests and the fuzzers only.
#include "platform/keyboard_test.h"

#include "hostline/ring_buffer.h"
#include "platform/host_keyboard.h"

namespace {

// Two queues: a full one takes no more keys, so a script keeps its first
// 256.
using KeyQueue = RingBuffer<int, 256>;
KeyQueue hit_keys;  // seen by the key-pressed test and the read
KeyQueue read_keys; // seen by the read alone

// The keyboard was told that the script has ended: keys scripted after
// that are a new input, which the keyboard must be told about.
bool end_told;

void queue_fill(KeyQueue* queue, const char* keys, size_t count)
{
    queue->clear();
    for (size_t i = 0; i < count && queue->push(static_cast<unsigned char>(keys[i])); ++i) {
    }
}

int keep_terminal()
{
    return HOST_INPUT_KEPT;
}

void nothing_to_restore()
{
}

int take_hit_key()
{
    return hit_keys.empty() ? HOST_KEY_NONE : hit_keys.pop();
}

int wait_scripted_key(int)
{
    if (!hit_keys.empty())
        return hit_keys.pop();
    if (!read_keys.empty())
        return read_keys.pop();
    end_told = true;
    return HOST_KEY_ENDED;
}

// The break signal stays the host's: a test raises SIGINT as a user would.
const KeyboardHost scripted_keyboard = {
    host_keyboard_catch_interrupt, keep_terminal, nothing_to_restore, take_hit_key, wait_scripted_key,
};

bool in_use;

// A fresh script starts with nothing taken ahead; keys added to a running
// script keep what the keyboard holds, unless it saw the script end.
void use_script(bool fresh)
{
    if (fresh || !in_use || end_told)
        kbd_use_host(&scripted_keyboard);
    in_use = true;
    end_told = false;
}

} // namespace

void kbd_test_script(const char* keys, size_t count)
{
    use_script(true);
    queue_fill(&hit_keys, keys, count);
}

void kbd_test_script_reads(const char* keys, size_t count)
{
    use_script(false);
    queue_fill(&read_keys, keys, count);
}

void kbd_test_push(int key)
{
    use_script(false);
    hit_keys.push(key);
}

void kbd_test_raise_interrupt()
{
    kbd_interrupt_requested = true;
}
