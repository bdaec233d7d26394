/*
 * Turns what an Instrument gathered in a session into a raw image file, a JSON report and a
 * one-paragraph text summary, and writes a line-by-line trace while the session runs. The reports
 * only read the Instrument, so they can be made in any order once a session has ended. Times come
 * in as microseconds and are printed as milliseconds, or seconds in the summary. The trace keeps
 * one piece of state, its file pointer: trace_open sets it, trace_byte and trace_note write only
 * while it is set, and trace_close clears it.
 */
#include "sim/report.h"

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

double ms(int64_t us) { return static_cast<double>(us) / 1000.0; }

void hex_bytes(FILE* f, const std::vector<uint8_t>& bytes)
{
    // The space goes before each byte but the first: F0 and 42 give "F0 42", and an empty list
    // gives nothing.
    for (size_t i = 0; i < bytes.size(); ++i)
        fprintf(f, i ? " %02X" : "%02X", bytes[i]);
}

const char* verdict_text(int verdict)
{
    // Three states in one int: below zero is not checked, zero is invalid, anything above is
    // valid.
    return verdict < 0 ? "not checked" : verdict ? "valid" : "invalid";
}

double wire_bytes_per_second(const Instrument& in)
{
    // A load without a start time, or with no time between start and end, gives 0.0; dividing by
    // zero would put "inf" in the JSON, which has no such number.
    if (in.load_first_us < 0 || in.load_end_us <= in.load_first_us)
        return 0.0;
    // The factor 1e6 turns bytes per microsecond into bytes per second: 3000 bytes in 500,000 us
    // give 6000.0.
    return static_cast<double>(in.load_wire_bytes) * 1e6 /
           static_cast<double>(in.load_end_us - in.load_first_us);
}

FILE* open_for_writing(const std::string& path, const char* mode)
{
    FILE* f = fopen(path.c_str(), mode);
    if (!f)
        fprintf(stderr, "q7sim: %s: %s\n", path.c_str(), strerror(errno));
    return f;
}

} // namespace

int report_save_image(const Instrument& in, const std::string& path)
{
    FILE* f = open_for_writing(path, "wb");
    if (!f)
        return 1;
    std::vector<uint8_t> image = instrument_saved_image(in);
    size_t written = fwrite(image.data(), 1, image.size(), f);
    // fclose stands first so that the file is closed after a short write too.
    if (fclose(f) != 0 || written != image.size()) {
        fprintf(stderr, "q7sim: %s: %s\n", path.c_str(), strerror(errno));
        return 1;
    }
    return 0;
}

int report_write_json(const Instrument& in, const std::string& path, int64_t session_end_us)
{
    FILE* f = open_for_writing(path, "w");
    if (!f)
        return 1;
    fprintf(f, "{\n  \"intact\": %s,\n", in.load_intact ? "true" : "false");
    fprintf(f, "  \"prepared\": %s,\n  \"prepared_kind\": %d,\n", in.prepared ? "true" : "false",
            in.prepared_kind);
    fprintf(f, "  \"stream_bytes\": %zu,\n  \"image_bytes\": %zu,\n", in.stream.size(),
            instrument_saved_image(in).size());
    // front() on an empty vector is undefined, so a session without stream bytes gets null here.
    if (in.stream.empty())
        fprintf(f, "  \"first_byte_on_wire\": null,\n");
    else
        fprintf(f, "  \"first_byte_on_wire\": \"%02X\",\n", in.stream.front());
    fprintf(f, "  \"total_checksum\": \"%s\",\n", verdict_text(in.total_verdict));
    // The key is left out unless the load is intact. back() needs a stream that is not empty, so
    // load_intact must never be true without stream bytes.
    if (in.load_intact)
        fprintf(f, "  \"checksum_byte\": \"%02X\",\n", in.stream.back());
    fprintf(f, "  \"rates_used\": [");
    for (size_t i = 0; i < in.rates_used.size(); ++i)
        fprintf(f, i ? ", %u" : "%u", in.rates_used[i]);
    fprintf(f, "],\n  \"restart_seen\": %s,\n  \"factory_seen\": %s,\n", in.restart_seen ? "true" : "false",
            in.factory_seen ? "true" : "false");
    fprintf(f, "  \"vanished\": %s,\n", in.vanished ? "true" : "false");
    // The casts make the arguments match %llu whatever type the platform uses for 64-bit counters.
    fprintf(f, "  \"bytes_heard\": %llu,\n  \"bytes_unheard\": %llu,\n",
            static_cast<unsigned long long>(in.bytes_heard), static_cast<unsigned long long>(in.bytes_ignored));
    fprintf(f, "  \"wire_bytes_per_second\": %.1f,\n", wire_bytes_per_second(in));
    fprintf(f, "  \"session_ms\": %.3f,\n", ms(session_end_us));
    fprintf(f, "  \"messages\": [");
    for (size_t i = 0; i < in.messages.size(); ++i) {
        const MessageRecord& m = in.messages[i];
        // The comma comes before each record but the first, since JSON allows none after the last.
        // The string opened for the bytes is closed after hex_bytes, whose digits and spaces need
        // no escaping.
        fprintf(f, "%s\n    {\"kind\": \"%s\", \"t_ms\": %.3f, \"end_ms\": %.3f, \"rate\": %u, \"answered\": %s, \"bytes\": \"",
                i ? "," : "", message_kind_name(m.kind), ms(m.first_us), ms(m.end_us), m.rate,
                m.answered ? "true" : "false");
        hex_bytes(f, m.bytes);
        fprintf(f, "\"}");
    }
    fprintf(f, "\n  ],\n  \"packets\": [");
    for (size_t i = 0; i < in.packets.size(); ++i) {
        const PacketRecord& p = in.packets[i];
        // t_ms is the packet's own time, while to_end_ms and to_reply_ms count from its first
        // byte: first_us 2000 and end_us 5500 print as 2.000 and 3.500.
        fprintf(f, "%s\n    {\"number\": %d, \"stream_bytes\": %d, \"encoded_length\": %d, \"checksum\": \"%s\", "
                   "\"status\": %u, \"reply_cut\": %s, \"t_ms\": %.3f, \"to_end_ms\": %.3f, ",
                i ? "," : "", p.number, p.stream_bytes, p.encoded_length, p.checksum_ok ? "valid" : "invalid",
                p.status, p.reply_cut ? "true" : "false", ms(p.first_us), ms(p.end_us - p.first_us));
        // A negative reply_us marks a packet without a reply time; subtracting it would print a
        // meaningless span.
        if (p.reply_us < 0)
            fprintf(f, "\"to_reply_ms\": null}");
        else
            fprintf(f, "\"to_reply_ms\": %.3f}", ms(p.reply_us - p.first_us));
    }
    fprintf(f, "\n  ]\n}\n");
    if (fclose(f) != 0) {
        fprintf(stderr, "q7sim: %s: %s\n", path.c_str(), strerror(errno));
        return 1;
    }
    return 0;
}

void report_summary(const Instrument& in, int64_t session_end_us, FILE* out)
{
    // Returning here also guards packets.back() below, which needs at least one packet.
    if (in.packets.empty()) {
        fprintf(out, "q7sim: no image received (%zu messages heard, %.3f s)\n", in.messages.size(),
                ms(session_end_us) / 1000.0);
        return;
    }
    fprintf(out, "q7sim: image %s\n", in.load_intact ? "received intact" : "NOT received intact");
    fprintf(out, "  bytes %zu, packets %zu, total checksum %s", instrument_saved_image(in).size(),
            in.packets.size(), verdict_text(in.total_verdict));
    if (in.load_intact)
        fprintf(out, " (%02X)", in.stream.back());
    // Two steps to seconds: 2,500,000 us become 2500.0 ms, then 2.500 s.
    fprintf(out, ", time %.3f s", ms(in.load_end_us - in.load_first_us) / 1000.0);
    // The cause is worked out from the settings, first match wins: a set vanish packet, then a
    // hang-up after a command that was really seen, and what remains is the timed hang-up.
    if (in.vanished && in.config.vanish_packet != NO_PACKET)
        fprintf(out, ", line closed at packet %d", in.config.vanish_packet);
    else if (in.vanished && in.config.hangup_after_restart && (in.restart_seen || in.factory_seen))
        fprintf(out, ", line closed after the %s command", in.restart_seen ? "restart" : "factory");
    else if (in.vanished)
        fprintf(out, ", line closed %d ms after packet 0's reply", in.config.hangup_after_ms);
    for (const PacketRecord& p : in.packets)
        if (p.reply_cut)
            fprintf(out, ", status reply to packet %d cut", p.number);
    // Just the last packet's status is named; an earlier packet's status is found in the JSON
    // report.
    const PacketRecord& last = in.packets.back();
    if (last.status != 0)
        fprintf(out, ", packet %d answered with status %02X", last.number, last.status);
    fprintf(out, "\n");
}

int trace_open(Trace& trace, const std::string& path)
{
    // After a failed open the pointer is null, so later trace calls do nothing.
    trace.file = open_for_writing(path, "w");
    return trace.file ? 0 : 1;
}

void trace_byte(Trace& trace, int64_t t_us, bool from_host, uint8_t byte, uint32_t host_baud, bool heard)
{
    if (!trace.file)
        return;
    // Host bytes carry the host's rate, and a mark if unheard: F0 at 1500 us and rate 31250 reads
    // "1.500 host>sim F0 @31250".
    if (from_host)
        fprintf(trace.file, "%12.3f host>sim %02X @%u%s\n", ms(t_us), byte, host_baud, heard ? "" : " unheard");
    else
        fprintf(trace.file, "%12.3f sim>host %02X\n", ms(t_us), byte);
}

void trace_note(Trace& trace, int64_t t_us, const char* text)
{
    if (trace.file)
        fprintf(trace.file, "%12.3f # %s\n", ms(t_us), text);
}

void trace_close(Trace& trace)
{
    if (trace.file)
        fclose(trace.file);
    // Cleared so that a second close, or a late trace call, does not touch a closed file.
    trace.file = nullptr;
}
