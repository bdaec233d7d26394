/*
 * Turns a list of command-line words into a SimOptions. sim_parse_options splits each word into a
 * name and a value, finds the name in one table and hands the value to a switch, which checks it
 * and stores it in the options or in the instrument configuration inside them. Small text parsers
 * for numbers, versions and packet codes serve that switch. The first bad word ends the parse with
 * a one-line reason. What depends on several options is settled after the last word, so their
 * order does not matter there. The usage text is separate from the table and is kept in step by
 * hand.
 */
#include "sim/sim_options.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

// A name's position is its slot in the versions array, so reordering the names would send versions
// to other slots.
const char* const KIND_NAMES[5] = {"SYSTEM", "PCM", "PRESET", "DEMO", "IPL"};

// 64 bits wide on every host, so that a seed's range (to 0xFFFFFFFF) fits
// also where a long has 32 bits (Windows).
bool parse_number(const std::string& text, long long low, long long high, long long* value)
{
    // strtoll gives 0 for an empty text and leaves end on the terminator, so without this test
    // "--channel=" would pass as channel 0.
    if (text.empty())
        return false;
    // strtoll sets errno on overflow but does not clear it on success; a leftover value would make
    // a good number fail.
    errno = 0;
    char* end = nullptr;
    // Base 0 reads the prefix: "0x20" is 32 and "010" is octal 8.
    long long v = strtoll(text.c_str(), &end, 0);
    // Text left over after the number is refused, so "12x" fails, and so does "-", where nothing
    // is converted. Both bounds are inclusive, and *value stays untouched on failure.
    if (errno != 0 || *end != '\0' || v < low || v > high)
        return false;
    *value = v;
    return true;
}

// "2.01" is major 2, minor 1; "0" is none installed.
bool parse_version(const std::string& text, uint16_t* word)
{
    size_t dot = text.find('.');
    long long major = 0;
    long long minor = 0;
    if (dot == std::string::npos) {
        // Without a dot only zero passes; "2" is refused rather than read as 2.0.
        if (!parse_number(text, 0, 0, &major))
            return false;
    } else {
        std::string a = text.substr(0, dot);
        std::string b = text.substr(dot + 1);
        // Decimal, so that "1.08" is not taken for octal.
        while (a.size() > 1 && a[0] == '0')
            a.erase(0, 1);
        // The last digit stays even when it is a zero: "1.00" has its minor cut to "0", not to an
        // empty text that parse_number would refuse.
        while (b.size() > 1 && b[0] == '0')
            b.erase(0, 1);
        // An empty half, as in "2." or ".5", fails here. The minor is a whole number, not a
        // fraction: "1.1" is minor 1 and "1.10" is minor 10. With both halves at most 127, neither
        // spills into the other's byte below.
        if (!parse_number(a, 0, 127, &major) || !parse_number(b, 0, 127, &minor))
            return false;
    }
    *word = static_cast<uint16_t>(major << 8 | minor);
    // "2.01" has become 0x0201: major 2 in the high byte, minor 1 in the low one.
    return true;
}

// Takes KIND=VERSION items in any order and in either letter case. A kind that is not named keeps
// the version it had, and of two items for one kind the later wins. Items ahead of a bad one are
// already stored when false is returned.
bool parse_versions(const std::string& list, uint16_t versions[5])
{
    size_t at = 0;
    // The test is <= so that a trailing comma is still looked at: after "PCM=1.00," at equals the
    // size, the item is empty, and the missing '=' makes the list fail. An empty list fails the
    // same way.
    while (at <= list.size()) {
        size_t comma = list.find(',', at);
        std::string item = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        size_t eq = item.find('=');
        if (eq == std::string::npos)
            return false;
        std::string name = item.substr(0, eq);
        int kind = -1;
        for (int k = 0; k < 5; ++k)
            if (strcasecmp(name.c_str(), KIND_NAMES[k]) == 0)
                kind = k;
        // The kind is tested first because it indexes versions; an unknown name leaves it at -1.
        if (kind < 0 || !parse_version(item.substr(eq + 1), &versions[kind]))
            return false;
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    return true;
}

// "K=CODE"
bool parse_packet_code(const std::string& text, int* packet, int* code)
{
    // The first '=' splits: "3=2" is packet 3 with code 2, while "3=2=1" leaves "2=1" as the code
    // and fails. Neither output is written unless both halves are good.
    size_t eq = text.find('=');
    long long k = 0;
    long long c = 0;
    if (eq == std::string::npos || !parse_number(text.substr(0, eq), 0, 16383, &k) ||
        !parse_number(text.substr(eq + 1), 0, 127, &c))
        return false;
    *packet = static_cast<int>(k);
    *code = static_cast<int>(c);
    return true;
}

// Ties a row of OPTIONS to a case in apply. A new option needs all three; an id without a case
// ends in apply's final return and is reported as a bad value.
enum OptionId {
    O_RATE, O_HOST_RATE, O_STRICT_RATE, O_CHANNEL, O_VERSIONS, O_IPL, O_ACK_MS, O_DEVICE, O_LISTEN, O_LINE_TIME,
    O_LINK_FILE, O_SAVE, O_REPORT, O_TRACE, O_REPEAT, O_EXPECT_SCENARIO, O_GRACE_MS,
    O_SILENT, O_SILENT_AT, O_SILENT_FIRST, O_PREPARE_STATUS, O_PACKET_STATUS, O_DROP_REPLY, O_REPLY_DELAY_MS,
    O_REALTIME, O_NOISE, O_LONG_REPLIES, O_VANISH_AT, O_CUT_STATUS, O_DOUBLE_REPLIES,
    O_REPLY_JITTER_MS, O_SEED, O_EARLY_STATUS, O_SPRAY_STATUS, O_LATE_COPY_MS, O_FOREIGN_MESSAGES, O_CUT_VERSIONS, O_CUT_IDENTITY, O_HANGUP_AFTER_RESTART, O_HANGUP_AT_REQUEST,
    O_HANGUP_AFTER_MS, O_HELP, O_VERSION,
};

// takes_value decides whether the parser may consume the following word, so a wrong flag here
// would also misread the word after the option.
struct OptionSpec {
    const char* name;
    OptionId id;
    bool takes_value;
};

// Names are compared whole and with their case, so no abbreviation is accepted. The order of the
// rows has no effect as long as the names differ.
const OptionSpec OPTIONS[] = {
    {"--rate", O_RATE, true},
    {"--host-rate", O_HOST_RATE, true},
    {"--strict-rate", O_STRICT_RATE, false},
    {"--channel", O_CHANNEL, true},
    {"--versions", O_VERSIONS, true},
    {"--ipl", O_IPL, false},
    {"--ack-ms", O_ACK_MS, true},
    {"--device", O_DEVICE, true},
    {"--listen", O_LISTEN, true},
    {"--line-time", O_LINE_TIME, false},
    {"--link-file", O_LINK_FILE, true},
    {"--save", O_SAVE, true},
    {"--report", O_REPORT, true},
    {"--trace", O_TRACE, true},
    {"--repeat", O_REPEAT, false},
    {"--expect-scenario", O_EXPECT_SCENARIO, false},
    {"--grace-ms", O_GRACE_MS, true},
    {"--silent", O_SILENT, false},
    {"--silent-at", O_SILENT_AT, true},
    {"--silent-first", O_SILENT_FIRST, true},
    {"--prepare-status", O_PREPARE_STATUS, true},
    {"--packet-status", O_PACKET_STATUS, true},
    {"--drop-reply", O_DROP_REPLY, true},
    {"--reply-delay-ms", O_REPLY_DELAY_MS, true},
    {"--realtime", O_REALTIME, false},
    {"--noise", O_NOISE, true},
    {"--long-replies", O_LONG_REPLIES, false},
    {"--vanish-at", O_VANISH_AT, true},
    {"--cut-status", O_CUT_STATUS, true},
    {"--double-replies", O_DOUBLE_REPLIES, false},
    {"--reply-jitter-ms", O_REPLY_JITTER_MS, true},
    {"--seed", O_SEED, true},
    {"--early-status", O_EARLY_STATUS, true},
    {"--spray-status", O_SPRAY_STATUS, true},
    {"--late-copy-ms", O_LATE_COPY_MS, true},
    {"--foreign-messages", O_FOREIGN_MESSAGES, false},
    {"--cut-versions", O_CUT_VERSIONS, false},
    {"--cut-identity", O_CUT_IDENTITY, false},
    {"--hangup-after-ms", O_HANGUP_AFTER_MS, true},
    {"--hangup-after-restart", O_HANGUP_AFTER_RESTART, false},
    {"--hangup-at-request", O_HANGUP_AT_REQUEST, true},
    {"--help", O_HELP, false},
    {"--version", O_VERSION, false},
};

// Checks one value and stores it; false makes the caller report a bad value. Numbers are
// range-checked as long long before they are cast to the narrower field, so the casts lose
// nothing. Options that take no value arrive with an empty one and just set their flag.
bool apply(OptionId id, const std::string& value, SimOptions* o)
{
    InstrumentConfig& c = o->instrument;
    long long v = 0;
    switch (id) {
    case O_RATE:
        if (!parse_number(value, 1, 4000000, &v))
            return false;
        c.rate = static_cast<uint32_t>(v);
        return true;
    case O_HOST_RATE:
        // Zero must stay out: with a device this rate becomes zero_value_rate, where 0 means
        // following the host instead.
        if (!parse_number(value, 1, 4000000, &v))
            return false;
        o->host_rate = static_cast<uint32_t>(v);
        return true;
    case O_STRICT_RATE: o->strict_rate = true; return true;
    case O_CHANNEL:
        if (!parse_number(value, 0, 15, &v))
            return false;
        c.channel = static_cast<uint8_t>(v);
        return true;
    case O_VERSIONS: return parse_versions(value, c.versions);
    case O_IPL: c.ipl = true; return true;
    case O_ACK_MS:
        if (!parse_number(value, 0, 60000, &v))
            return false;
        c.ack_ms = static_cast<int>(v);
        return true;
    // An empty path is refused because an empty string in SimOptions means the option was not
    // given; the check that --listen and --device exclude each other relies on that.
    case O_DEVICE: o->device = value; return !value.empty();
    // Only the presence of a colon is checked here; the address and port are not parsed, so "x:y"
    // passes.
    case O_LISTEN: o->listen = value; return value.find(':') != std::string::npos;
    case O_LINE_TIME: o->line_time = true; return true;
    case O_LINK_FILE: o->link_file = value; return !value.empty();
    case O_SAVE: o->save_file = value; return !value.empty();
    case O_REPORT: o->report_file = value; return !value.empty();
    case O_TRACE: o->trace_file = value; return !value.empty();
    case O_REPEAT: o->repeat = true; return true;
    case O_EXPECT_SCENARIO: o->expect_scenario = true; return true;
    case O_GRACE_MS:
        // With 0, a session that has seen a load can end as soon as the host's close is noticed
        // and no reply is pending.
        if (!parse_number(value, 0, 600000, &v))
            return false;
        o->grace_ms = static_cast<int>(v);
        return true;
    case O_SILENT: c.silent = true; return true;
    case O_SILENT_AT:
        if (!parse_number(value, 1, 4000000, &v))
            return false;
        c.silent_at_rate = static_cast<uint32_t>(v);
        return true;
    case O_SILENT_FIRST:
        if (!parse_number(value, 0, 1000000, &v))
            return false;
        c.silent_first = static_cast<int>(v);
        return true;
    case O_PREPARE_STATUS:
        if (!parse_number(value, 0, 127, &v))
            return false;
        c.prepare_status = static_cast<int>(v);
        return true;
    case O_PACKET_STATUS: return parse_packet_code(value, &c.status_packet, &c.status_code);
    case O_DROP_REPLY:
        // The packet options share the range 0 to 16383, which is 14 bits. Packet 0 is a valid
        // choice, so it cannot double as "no packet".
        if (!parse_number(value, 0, 16383, &v))
            return false;
        c.drop_reply_packet = static_cast<int>(v);
        return true;
    case O_REPLY_DELAY_MS:
        if (!parse_number(value, 0, 60000, &v))
            return false;
        c.reply_delay_ms = static_cast<int>(v);
        return true;
    case O_REALTIME: c.realtime_in_replies = true; return true;
    case O_NOISE:
        if (!parse_number(value, 0, 65536, &v))
            return false;
        c.noise_bytes = static_cast<int>(v);
        return true;
    case O_LONG_REPLIES: c.long_replies = true; return true;
    case O_VANISH_AT:
        if (!parse_number(value, 0, 16383, &v))
            return false;
        c.vanish_packet = static_cast<int>(v);
        return true;
    case O_CUT_STATUS:
        if (!parse_number(value, 0, 16383, &v))
            return false;
        c.cut_status_packet = static_cast<int>(v);
        return true;
    case O_DOUBLE_REPLIES: c.double_replies = true; return true;
    case O_REPLY_JITTER_MS:
        if (!parse_number(value, 0, 60000, &v))
            return false;
        c.reply_jitter_ms = static_cast<int>(v);
        return true;
    case O_SEED:
        // The top value, 4294967295, fills the uint32_t seed exactly, so every seed survives the
        // cast.
        if (!parse_number(value, 0, 0xFFFFFFFFLL, &v))
            return false;
        c.seed = static_cast<uint32_t>(v);
        return true;
    case O_EARLY_STATUS:
        if (!parse_number(value, 0, 16383, &v))
            return false;
        c.early_status_packet = static_cast<int>(v);
        return true;
    case O_SPRAY_STATUS:
        if (!parse_number(value, 0, 16383, &v))
            return false;
        c.spray_status_packet = static_cast<int>(v);
        return true;
    case O_LATE_COPY_MS:
        if (!parse_number(value, 0, 60000, &v))
            return false;
        c.late_copy_ms = static_cast<int>(v);
        return true;
    case O_FOREIGN_MESSAGES: c.foreign_messages = true; return true;
    case O_CUT_VERSIONS: c.cut_versions = true; return true;
    case O_CUT_IDENTITY: c.cut_identity = true; return true;
    case O_HANGUP_AFTER_MS:
        if (!parse_number(value, 0, 60000, &v))
            return false;
        c.hangup_after_ms = static_cast<int>(v);
        return true;
    case O_HANGUP_AFTER_RESTART: c.hangup_after_restart = true; return true;
    case O_HANGUP_AT_REQUEST:
        // The request names must match exactly in lower case, unlike the kind names in --versions.
        if (value == "version")
            c.hangup_at_request = MSG_VERSION_REQUEST;
        else if (value == "identity")
            c.hangup_at_request = MSG_IDENTITY_REQUEST;
        else
            return false;
        return true;
    case O_HELP: o->help = true; return true;
    case O_VERSION: o->version = true; return true;
    }
    // Reached only by an id that has no case. Leaving out a default label lets compilers warn
    // about such an id.
    return false;
}

} // namespace

// Starts from the defaults, so nothing of an earlier parse remains in options. After a return of 1
// they hold whatever was stored before the error and should not be used. --help and --version only
// set flags: a bad word after them still fails the parse.
int sim_parse_options(const std::vector<std::string>& words, SimOptions* options, std::string* error)
{
    *options = SimOptions{};
    for (size_t i = 0; i < words.size(); ++i) {
        std::string word = words[i];
        std::string value;
        bool has_inline = false;
        size_t eq = word.find('=');
        // Only the first '=' splits, so "--packet-status=3=2" gives the value "3=2". A word
        // without the two dashes is left whole and then fails as an unknown option.
        if (word.compare(0, 2, "--") == 0 && eq != std::string::npos) {
            value = word.substr(eq + 1);
            word = word.substr(0, eq);
            has_inline = true;
        }
        const OptionSpec* spec = nullptr;
        for (const OptionSpec& s : OPTIONS)
            if (word == s.name)
                spec = &s;
        if (!spec) {
            *error = "unknown option: " + words[i];
            return 1;
        }
        // has_inline is tested rather than an empty value, so "--save=" does not swallow the next
        // word; it goes on to apply, which refuses the empty path.
        if (spec->takes_value && !has_inline) {
            if (i + 1 >= words.size()) {
                *error = std::string(spec->name) + " needs a value";
                return 1;
            }
            // The next word is taken whatever it looks like: "--save --repeat" saves to a file
            // called "--repeat" and does not turn repeating on. Advancing i keeps the loop from
            // reading it again as an option.
            value = words[++i];
        } else if (!spec->takes_value && has_inline) {
            *error = std::string(spec->name) + " takes no value";
            return 1;
        }
        if (!apply(spec->id, value, options)) {
            *error = "bad value for " + std::string(spec->name) + ": " + value;
            return 1;
        }
    }
    // Checked after the loop, so the pair is caught in either order.
    if (!options->listen.empty() && !options->device.empty()) {
        *error = "--listen and --device exclude each other";
        return 1;
    }
    InstrumentConfig& c = options->instrument;
    // Strict wins even with a device. Otherwise a device gets host_rate, 115200 unless --host-rate
    // changed it, and the remaining lines get 0, which follows the host's speed. Without a device,
    // --host-rate has no effect here.
    if (options->strict_rate)
        c.zero_value_rate = 38400;
    else if (!options->device.empty())
        c.zero_value_rate = options->host_rate; // a device cannot see the host's speed
    else
        c.zero_value_rate = 0;
    return 0;
}

// Returns a string literal, so the caller must not free or change it. The defaults in parentheses
// are typed in: changing grace_ms from 1000, for example, means changing this text too.
const char* sim_usage()
{
    return "usage: q7sim [options]\n"
           "An emulated Q7/Q9 instrument on a new pseudo-terminal (its path is the\n"
           "first line of output), on a serial device, or on a socket.\n"
           "  --rate BAUD            link rate at power-on (38400)\n"
           "  --strict-rate          rate value 0x00 means 38400, not the host's speed\n"
           "  --device PATH          use this serial device instead of a pseudo-terminal\n"
           "  --host-rate BAUD       with --device: the rate value 0x00 selects (115200)\n"
           "  --listen ADDR:PORT     a socket line of frames instead (port 0: any free one)\n"
           "  --line-time            on a pseudo-terminal, the host's bytes come at a wire's pace\n"
           "  --channel N            MIDI channel 0..15 (0)\n"
           "  --versions LIST        installed versions, e.g.\n"
           "                         SYSTEM=2.01,PCM=1.00,PRESET=0,DEMO=0,IPL=1.05\n"
           "  --ipl                  the stream's bytes sum to 0x00 (an IPL load)\n"
           "  --ack-ms N             processing time before each status reply (5)\n"
           "  --link-file FILE       also write the line's path to FILE\n"
           "  --save FILE            write the received file\n"
           "  --report FILE          write a JSON report of the session\n"
           "  --trace FILE           write every byte on the line with its time\n"
           "  --repeat               wait for the next load after each session\n"
           "  --grace-ms N           a host close this long after a load ends the session (1000)\n"
           "  --expect-scenario      exit 0 when every fault below came to pass\n"
           "  --seed S               seed of --reply-jitter-ms's delays (1)\n"
           "  --help                 this text\n"
           "  --version              the version\n"
           "faults:\n"
           "  --silent               never answer\n"
           "  --silent-at BAUD       never answer while running at BAUD\n"
           "  --silent-first N       leave the first N requests unanswered\n"
           "  --prepare-status CODE  answer the load preparation with CODE\n"
           "  --packet-status K=CODE answer packet K with CODE\n"
           "  --drop-reply K         do not answer packet K\n"
           "  --reply-delay-ms N     wait N ms more before every reply\n"
           "  --realtime             real-time bytes inside every reply\n"
           "  --noise N              N noise bytes before every reply\n"
           "  --long-replies         replies of 40 bytes\n"
           "  --vanish-at K          close the line while packet K comes in\n"
           "  --cut-status K         status reply to packet K sent as F0 42 3n 4C F7\n"
           "  --double-replies       every reply sent twice, back to back\n"
           "  --reply-jitter-ms N    a random 0..N ms more before every reply\n"
           "  --early-status K       a success status while packet K still comes in\n"
           "  --spray-status K       success statuses without pause around packet K's end\n"
           "  --late-copy-ms N       every status reply once more, N ms later\n"
           "  --foreign-messages     other makers' messages before every reply\n"
           "  --cut-versions         the version reply sent as F0 42 3n 4C 40 F7\n"
           "  --cut-identity         the identity reply sent as F0 F7\n"
           "  --hangup-after-ms N    close the line N ms after packet 0's reply\n"
           "  --hangup-after-restart close the line once a restart or factory command is in\n"
           "  --hangup-at-request R  close the line when request R (version, identity) comes\n";
}
