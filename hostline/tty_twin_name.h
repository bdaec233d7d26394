// A serial device with two names, one for dial-in and one for call-out use
// (/dev/tty.usbserial-X and /dev/cu.usbserial-X on macOS, /dev/ttyS0 and
// /dev/cua0 on older Linux, /dev/ttyu0 and /dev/cuau0 on FreeBSD): one line
// under two device numbers, told apart by name alone.
#pragma once

// Whether the two device paths (symbolic links already followed) are the
// two names of one line.
bool tty_names_are_twins(const char* a, const char* b);
