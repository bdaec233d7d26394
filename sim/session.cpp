// The session loop of every line: its waits are the link's (a poll on a
// host's descriptors, or in the browser a wait that suspends in the
// instrument's worker), its clock the standard library's steady one.
#include "sim/session.h"

#include <chrono>
#include <cstdio>
#include <deque>

#include "sim/socket_frames.h"

namespace {

constexpr int IDLE_WAIT_MS = 20;

int64_t monotonic_us()
{
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(since).count();
}

void send_reply(SimLink& link, Instrument& in, Trace& trace, const InstrumentReply& reply, int64_t now)
{
    size_t sent = link_write(link, reply.bytes.data(), reply.bytes.size());
    if (sent == 0) {
        trace_note(trace, now, "reply dropped: no host holds the line");
        return;
    }
    // Only what left is traced; a line that stopped taking bytes is noted.
    for (size_t i = 0; i < sent; ++i)
        trace_byte(trace, now, false, reply.bytes[i], 0, true);
    if (sent < reply.bytes.size())
        trace_note(trace, now, "reply cut short: the line took no more bytes");
    if (reply.rate_after != 0 && !link_shows_host(link)) {
        link_set_rate(link, reply.rate_after);
        trace_note(trace, now, "device set to the new rate");
    }
    (void)in;
}

// Takes the instrument's new replies and sends those that are due; true
// when one went out.
bool send_due_replies(SimLink& link, Instrument& in, Trace& trace, std::deque<InstrumentReply>& pending, int64_t now)
{
    for (InstrumentReply& reply : instrument_take_replies(in))
        pending.push_back(std::move(reply));
    bool sent = false;
    while (!pending.empty() && pending.front().at_us <= now) {
        send_reply(link, in, trace, pending.front(), now);
        pending.pop_front();
        sent = true;
    }
    return sent;
}

// A session is there for a load: a close before one began (the fallback's
// closes, a declined prompt, a host that only asked for the versions)
// leaves the instrument waiting for the host to come back.
bool load_begun(const Instrument& in)
{
    for (const MessageRecord& m : in.messages)
        if (m.kind == MSG_PREPARE_LOAD || m.kind == MSG_DATA_BLOCK)
            return true;
    return false;
}

} // namespace

int64_t session_now_us()
{
    static const int64_t start = monotonic_us();
    return monotonic_us() - start;
}

SessionEnd session_run(SimLink& link, const SimOptions& options, Instrument& in, Trace& trace,
                       const volatile sig_atomic_t* stop)
{
    SessionEnd end;
    std::deque<InstrumentReply> pending;
    bool host_seen = !link_shows_host(link);
    bool was_holding = link.host_holds;
    uint8_t signals_seen = link.host_signals;
    int64_t closed_since = -1;
    int64_t last_activity = session_now_us();
    const int64_t grace_us = static_cast<int64_t>(options.grace_ms) * 1000;
    uint8_t buffer[4096];

    while (true) {
        if (*stop) {
            end.stopped = true;
            break;
        }
        int timeout_ms = IDLE_WAIT_MS;
        if (!pending.empty()) {
            int64_t wait_us = pending.front().at_us - session_now_us();
            timeout_ms = wait_us <= 0 ? 0 : static_cast<int>((wait_us + 999) / 1000);
            if (timeout_ms > IDLE_WAIT_MS)
                timeout_ms = IDLE_WAIT_MS;
        }
        if (in.hangup_at_us >= 0) {
            int64_t wait_us = in.hangup_at_us - session_now_us();
            int hangup_ms = wait_us <= 0 ? 0 : static_cast<int>((wait_us + 999) / 1000);
            if (hangup_ms < timeout_ms)
                timeout_ms = hangup_ms;
        }
        int n = link_wait(link, timeout_ms, buffer, sizeof buffer);
        int64_t now = session_now_us();
        if (n < 0) {
            end.line_failed = true;
            break;
        }
        if (n > 0)
            host_seen = true;
        if (link.host_holds != was_holding) {
            was_holding = link.host_holds;
            trace_note(trace, now, was_holding ? "host opened the line" : "host closed the line");
            if (was_holding)
                host_seen = true;
            closed_since = was_holding ? -1 : now;
        }
        if (link.host_signals != signals_seen) {
            signals_seen = link.host_signals;
            char note[48];
            snprintf(note, sizeof note, "host set DTR %s, RTS %s%s", signals_seen & FRAME_SIGNAL_DTR ? "on" : "off",
                     signals_seen & FRAME_SIGNAL_RTS ? "on" : "off", signals_seen & FRAME_SIGNAL_BREAK ? ", break" : "");
            trace_note(trace, now, note);
        }
        if (n > 0 && !link.host_holds && closed_since < 0)
            closed_since = now; // a host that came and went between two wakes
        for (int i = 0; i < n; ++i) {
            // A device cannot show the host's speed: it hears at its own.
            uint32_t speed = link_shows_host(link) ? link.host_speed : in.rate;
            bool heard = instrument_byte(in, buffer[i], speed, now);
            trace_byte(trace, now, true, buffer[i], speed, heard);
            last_activity = now;
            if (in.vanish_now)
                break;
        }
        // Replies due by the hang-up still go out before it.
        if (in.hangup_at_us >= 0 && now >= in.hangup_at_us) {
            send_due_replies(link, in, trace, pending, now);
            in.hangup_at_us = -1;
            in.vanished = true;
            in.vanish_now = true;
            in.faults_fired |= FAULT_HANGUP;
        }
        if (in.vanish_now) {
            in.vanish_now = false;
            trace_note(trace, now, "instrument closes the line");
            link_close(link);
            end.vanished = true;
            break;
        }
        if (send_due_replies(link, in, trace, pending, now))
            last_activity = now;
        if (link_shows_host(link)) {
            if (host_seen && !link.host_holds && closed_since >= 0 && now - closed_since >= grace_us &&
                pending.empty() && load_begun(in))
                break;
        } else if (in.load_ended && pending.empty() && now - last_activity >= grace_us) {
            break;
        }
    }
    end.end_us = session_now_us();
    return end;
}
