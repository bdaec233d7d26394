// What the host backends of every platform have in common: each line's
// state and the bytes it received, the one place that decides a device is
// dead, the byte the machine takes, the close's drain and settling, and
// the backend's table. Each platform's host_tty_<platform>.cpp keeps its
// device in a record that starts with HostLineCommon and defines the rest
// of what is declared here.
#pragma once
#include <cstddef>
#include <cstdint>

#include "hostline/line_backend.h"
#include "hostline/ring_buffer.h"

// What has arrived and the program has not taken yet.
constexpr size_t HOST_RX_QUEUE_SIZE = 4096;

struct HostLineCommon {
    int com;
    bool committed;
    bool gone;
    // Received bytes, each with HOST_BEFORE_SENT when it came while bytes
    // given to the device were still on their way.
    RingBuffer<uint16_t, HOST_RX_QUEUE_SIZE> rx;
};
constexpr uint16_t HOST_BEFORE_SENT = 0x100;

// ---- defined by each platform's backend

HostLineCommon& host_line(int com);
bool host_line_open(int com); // the device is open
const char* host_line_device(int com); // as the messages name it
// Fails the line with the host's own text for the host's error code.
void host_fail_error(int com, int error);
// After the writer's last write: the device itself still holds bytes.
bool host_device_still_sending(int com);
void host_sleep_ns(int64_t ns);

// The backend's operations (hostline/line_backend.h) that differ by platform.
bool host_probe(int com);
void host_commit(int com);
void host_release(int com);
void host_close(int com, bool at_shutdown);
void host_line_settings(int com, uint32_t baud, uint8_t line_control);
void host_modem_lines(int com, bool dtr, bool rts);
bool host_sent(int com);
bool host_take_in_held(int com);
void host_poll();
void host_sleep_until(int64_t deadline_ns);
void host_reset();
void host_write_error(const char* text, size_t size);
int64_t host_wall_clock_ms();
void host_describe_device(int com, char* text, size_t size);
bool host_holders_unseen(int com);
bool host_port_choice_advice(int com, char* text, size_t size);

// ---- the same on every platform (hostline/host_line.cpp)

// Open, committed and not failed.
bool host_line_active(int com);
// The one place that decides a device is dead. Reported once; afterwards
// the device is gone: nothing is received, what is written is dropped and
// waits no longer look at it. The load then fails by its own time-outs.
void host_fail_because(int com, const char* reason);
// A line left at another speed or frame would only carry garbage: failed
// with what could not be set and the host's reason.
void host_fail_settings(int com, const char* what, const char* why);
// A device that is not taken into use, with the reason.
void host_refuse(int com, const char* reason);
// A write that failed on the writer's thread, reported by the program's.
bool host_writes_failed(int com);
// Keeps received bytes, as many as there is room for: all of them marked
// HOST_BEFORE_SENT with before_sent, else the first unheard of them.
void host_line_receive(int com, const uint8_t* bytes, size_t count, bool before_sent, size_t unheard);
size_t host_line_room(int com);
bool host_drain(int com);
void host_send(int com, uint8_t byte, int64_t start_ns, int64_t end_ns);
int host_take_byte(int com, int64_t now_ns, bool* before_sent);
void host_message_ends(int com);
