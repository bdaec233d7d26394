// macOS names a pseudo-terminal's slave /dev/ttys and a number (ttys000);
// a serial device's dial-in name has a dot (/dev/tty.usbserial-A50285BI).
#pragma once

bool is_macos_pty_slave_name(const char* path);
