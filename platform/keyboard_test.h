// Test control of the keyboard: scripted keys instead of standard input.
#pragma once
#include <cstddef>

// Puts the keyboard in scripted mode; the given keys wait, in order.
void kbd_test_script(const char* keys, size_t count);
// Keys for kbd_read only: unseen by kbd_hit, so that the keyboard polls
// made while waiting for the instrument do not eat the answer to a prompt.
void kbd_test_script_reads(const char* keys, size_t count);
// Adds one key behind those waiting (callable from a virtual peer).
void kbd_test_push(int key);
// Acts as a SIGINT from elsewhere would.
void kbd_test_raise_interrupt();
