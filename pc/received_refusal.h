// A service of the machine for the COM driver: the bytes the program drops
// (a flush before a request, those that came while a request was still
// going out, those the host device held before a message's last write)
// answer nothing, but one of them may be the instrument's refusal of an
// earlier request. The machine looks at every byte that comes in, taken or
// dropped (pc/refusal_watch.h).
#pragma once
#include <cstdint>

// Every byte from now on is looked at for a refusal: a message of maker_id
// shorter than shorter_than bytes with a non-zero byte at code_offset.
void machine_watch_refusals(uint8_t maker_id, int code_offset, int shorter_than);
void machine_end_refusal_watch();
// The code of the first refusal that came in since the watch began; 0: none.
uint8_t machine_refusal_code();
