// load_bench: real loads of dumputil against q7sim over pseudo-terminals at
// each link rate, measured against the protocol floor, with the programs'
// CPU and memory; prints the results as Markdown (progress on standard
// error). By default the largest file (524 287 bytes, declared 0x80000,
// 512 packets) and every row:
//
//   build/load_bench [--rows 28800,38400,57600,115200,38400/W3,4x115200] [--length N] [--keep]
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "fileinfo/load_floor.h"
#include "bench/measured_load.h"
#include "bench/run_programs.h"

namespace {

constexpr long LARGEST_LENGTH = 524287; // with its checksum byte, 0x80000 on the wire
constexpr long SMALL_LENGTH = 1024;     // the 1 KiB file of the CPU and memory columns
constexpr long MIN_LENGTH = 8;

// One benchmark case. The same values drive both programs: baud goes to q7sim's --rate, and
// rate_switch goes to dumputil's /B, so the two must name the same link rate.
struct Row {
    const char* name; // as --rows takes it
    const char* label;
    uint32_t baud;
    int rate_switch;
    // 0 leaves /W off dumputil's command line; a positive value is passed as /W followed by that
    // number.
    int wait_ms;
    // How many pairs of programs run at once, on COM1 up to this number. It must be at least 1,
    // because the floor columns read the first load of a run.
    int loads;
};

// RowResult and the list of chosen rows hold pointers into this table. Baud, wait_ms and loads
// together form the row's folder name in main, so a new row needs a combination of its own.
const Row ROWS[] = {
    {"28800", "28 800", 28800, 1, 0, 1},
    {"38400", "38 400", 38400, 2, 0, 1},
    {"57600", "57 600", 57600, 3, 0, 1},
    {"115200", "115 200", 115200, 4, 0, 1},
    {"38400/W3", "38 400 /W3", 38400, 2, 3, 1},
    {"4x115200", "115 200, four at once (COM1 to COM4)", 115200, 4, 0, 4},
};
constexpr int ROW_COUNT = sizeof ROWS / sizeof ROWS[0];

// What one row yields: the large run fills the timing columns, the small one just the 1 KiB CPU
// and memory columns, and both count for the verdict.
struct RowResult {
    const Row* row;
    MeasuredRun large;
    MeasuredRun small;
};

// Returns the exit code for a bad command line, so that main can leave with "return usage()". The
// row names come from ROWS and so follow the table.
int usage()
{
    std::fprintf(stderr, "usage: load_bench [--rows LIST] [--length N] [--keep]\n"
                         "  --rows LIST   rows to run, comma-separated, of");
    for (const Row& r : ROWS)
        std::fprintf(stderr, " %s", r.name);
    std::fprintf(stderr, "\n                (default: all)\n"
                         "  --length N    the large file's length, %ld to %ld bytes (default %ld)\n"
                         "  --keep        keep the work folder\n",
                 MIN_LENGTH, LARGEST_LENGTH, LARGEST_LENGTH);
    return 2;
}

// Matches the whole name, case included, and returns a pointer into ROWS, or nullptr for an
// unknown name.
const Row* row_named(const std::string& name)
{
    for (const Row& r : ROWS)
        if (name == r.name)
            return &r;
    return nullptr;
}

// Appends the named rows in the order given, so a second --rows adds to the first. On false, rows
// may already hold the names before the bad one; main then exits without using them.
bool parse_rows(const std::string& list, std::vector<const Row*>* rows)
{
    size_t start = 0;
    // With <= the position just past a trailing comma is still looked at. Its empty name matches
    // no row, so "28800," is refused, as is an empty list.
    while (start <= list.size()) {
        size_t comma = list.find(',', start);
        // For "28800,38400" the first comma is at 5, giving characters 0 to 4, and start moves to
        // 6. No comma follows, so the second name runs to the end of the list.
        std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        const Row* r = row_named(name);
        if (r == nullptr)
            return false;
        rows->push_back(r);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    return !rows->empty();
}

// The pattern must hold exactly one conversion for a double. Text beyond 63 characters would be
// cut off by snprintf.
std::string format(const char* pattern, double value)
{
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

// One cell of a row: the value of each of its loads, " / " between them.
template <typename Value>
std::string each_load(const MeasuredRun& run, Value value)
{
    std::string cell;
    for (const MeasuredLoad& m : run.loads) {
        // The separator depends on the cell already having text, so value must not return an empty
        // string; callers give a dash for an unknown figure.
        if (!cell.empty())
            cell += " / ";
        cell += value(m);
    }
    return cell;
}

// CPU time as a percentage of wall time. A program that never ran has a wall time of 0 and shows 0
// instead of dividing by it. Summed over several processes the result can pass 100.
double share(double cpu_s, double wall_s)
{
    return wall_s > 0 ? 100.0 * cpu_s / wall_s : 0;
}

bool run_ok(const MeasuredRun& run)
{
    for (const MeasuredLoad& m : run.loads)
        if (!m.ok)
            return false;
    return true;
}

// Gives "ok" or the reasons of each failed load in both runs, for example "**failed**: COM2 (1
// KiB) no Success END".
std::string verdict(const RowResult& r)
{
    if (run_ok(r.large) && run_ok(r.small))
        return "ok";
    std::string text = "**failed**:";
    // The loop runs over pointers so that comparing with &r.small tells which run a failure
    // belongs to.
    for (const MeasuredRun* run : {&r.large, &r.small})
        for (const MeasuredLoad& m : run->loads)
            if (!m.ok)
                text += " COM" + std::to_string(m.com) + (run == &r.small ? " (1 KiB)" : "") + " " + m.failure + ";";
    // Drops the last semicolon. At least one load is not ok when this point is reached, so the
    // text does end in one.
    text.pop_back();
    return text;
}

// Loads without /W pauses share one floor, shown once.
std::string floor_cell(const MeasuredRun& run)
{
    // The printed text is compared, not the doubles, so floors that differ only beyond the third
    // decimal still count as one.
    std::string first = format("%.3f", run.loads.front().floor.total_s);
    std::string each = each_load(run, [](const MeasuredLoad& m) { return format("%.3f", m.floor.total_s); });
    for (const MeasuredLoad& m : run.loads)
        if (format("%.3f", m.floor.total_s) != first)
            return each;
    return first;
}

// The header, the alignment line and the row format each have eleven columns in the same order; a
// column added to one must be added to all three.
void print_table(const std::vector<RowResult>& results)
{
    std::printf("| Load | Measured (s) | Floor (s) | Ratio | dumputil CPU | dumputil peak RSS "
                "| dumputil CPU, 1 KiB file | dumputil peak RSS, 1 KiB file | q7sim CPU | CPU of all processes "
                "| Check |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|\n");
    for (const RowResult& r : results) {
        std::string measured = each_load(r.large, [](const MeasuredLoad& m) {
            return m.span_found ? format("%.3f", m.measured_s) : std::string("–");
        });
        std::string floor = floor_cell(r.large);
        std::string ratio = each_load(r.large, [](const MeasuredLoad& m) {
            // Without a span in the trace there is no measured time, and a floor of 0 cannot be
            // divided by, so either case shows a dash.
            bool known = m.span_found && m.floor.total_s > 0;
            return known ? format("%.4f", m.measured_s / m.floor.total_s) : std::string("–");
        });
        // These lambdas take one load and know nothing of the run, so the same ones serve the
        // large and the small columns.
        auto cpu = [](const MeasuredLoad& m) {
            return format("%.1f %%", share(m.dumputil_cpu_s, m.dumputil_wall_s));
        };
        auto rss = [](const MeasuredLoad& m) { return std::to_string(m.dumputil_rss_kib) + " KiB"; };
        auto sim_cpu = [](const MeasuredLoad& m) { return format("%.1f %%", share(m.sim_cpu_s, m.sim_wall_s)); };
        // Joined from three calls because format takes one value each. With 1.5 s of CPU in 50 s
        // it reads "3.0 % (1.50 s in 50.0 s)". The doubled percent signs are already reduced to
        // one here, and the result is printed through %s, not as a format.
        std::string all = format("%.1f %%", share(r.large.cpu_s, r.large.wall_s)) +
                          format(" (%.2f s", r.large.cpu_s) + format(" in %.1f s)", r.large.wall_s);
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", r.row->label, measured.c_str(),
                    floor.c_str(), ratio.c_str(), each_load(r.large, cpu).c_str(), each_load(r.large, rss).c_str(),
                    each_load(r.small, cpu).c_str(), each_load(r.small, rss).c_str(),
                    each_load(r.large, sim_cpu).c_str(), all.c_str(), verdict(r).c_str());
    }
}

// Splits the floor of each large run into its parts. Only the first load is shown, so with /W the
// figures rest on the pauses printed by that load.
void print_floor_terms(const std::vector<RowResult>& results)
{
    std::printf("\nThe floor term by term (seconds; the first load of each row):\n\n");
    std::printf("| Load | Packets | Bytes at 10 bit times | 10 ms before each packet but the first "
                "| Replies but the last | Processing time before the last reply | /W group waits "
                "| /W pauses as printed | Floor | Of the bytes, under the program's waits |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const RowResult& r : results) {
        const LoadFloor& f = r.large.loads.front().floor;
        std::printf("| %s | %d | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f |\n", r.row->label,
                    f.packets, f.wire_s, f.packet_waits_s, f.replies_s, f.last_ack_s, f.group_waits_s, f.pauses_s,
                    f.total_s, f.overlap_s);
    }
}

} // namespace

// Parses the options, runs each chosen row twice, and prints the report once all runs are over.
// Exits with 2 for a bad command line, 1 when the work folder cannot be made or a load failed, and
// 0 otherwise.
int main(int argc, char** argv)
{
    std::vector<const Row*> rows;
    long length = LARGEST_LENGTH;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option that needs a value but stands last fails this test and falls through to the
        // usage message.
        if (a == "--rows" && i + 1 < argc) {
            if (!parse_rows(argv[++i], &rows))
                return usage();
        } else if (a == "--length" && i + 1 < argc) {
            char* end = nullptr;
            length = std::strtol(argv[++i], &end, 10);
            // Trailing characters are caught by *end. An empty value parses as 0 and a number too
            // large for long is clamped by strtol, so the range check refuses both.
            if (*end != '\0' || length < MIN_LENGTH || length > LARGEST_LENGTH)
                return usage();
        } else if (a == "--keep") {
            keep = true;
        } else {
            return usage();
        }
    }
    if (rows.empty())
        for (const Row& r : ROWS)
            rows.push_back(&r);

    // Made only after the options are accepted, so a usage error leaves no folder behind.
    std::string work = make_work_dir("dumputil-load-bench");
    if (work.empty())
        return 1;
    std::string bin = program_dir();
    std::string command = argv[0];
    // Rebuilt with plain spaces for the report; quoting used in the shell is not restored.
    for (int i = 1; i < argc; ++i)
        command += std::string(" ") + argv[i];
    // Taken before the first load, so the report carries the time the benchmark began, in UTC.
    std::time_t now = std::time(nullptr);
    char date[64];
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    double started = now_s();

    std::vector<RowResult> results;
    bool all_ok = true;
    for (const Row* row : rows) {
        RowResult r;
        r.row = row;
        LoadSetup setup;
        setup.baud = row->baud;
        setup.rate_switch = row->rate_switch;
        setup.wait_ms = row->wait_ms;
        setup.loads = row->loads;
        // The row 38400/W3 gives "38400-W3-x1", to which the two runs add "-large" and "-1KiB",
        // keeping their files apart.
        std::string dir = work + "/" + std::to_string(row->baud) + "-W" + std::to_string(row->wait_ms) + "-x" +
                          std::to_string(row->loads);
        std::fprintf(stderr, "load_bench: %s, %ld bytes\n", row->label, length);
        setup.length = length;
        // The measured time comes from q7sim's trace, so the large run cannot do without it.
        setup.trace = true;
        r.large = run_loads(setup, bin, dir + "-large");
        std::fprintf(stderr, "load_bench: %s, %ld bytes\n", row->label, SMALL_LENGTH);
        setup.length = SMALL_LENGTH;
        // The small run supplies only CPU and memory figures. With the trace off, run_loads looks
        // for no span and does not count its absence as a failure.
        setup.trace = false;
        r.small = run_loads(setup, bin, dir + "-1KiB");
        // Both runs are already done here, and a failed row does not stop the rows after it; it
        // only changes the exit code.
        all_ok = all_ok && run_ok(r.large) && run_ok(r.small);
        results.push_back(r);
    }
    double took = now_s() - started;

    // Used for the packet count in the report alone. The declared size is one more than the file
    // length because of the checksum byte: 524287 gives 0x80000.
    FloorInput whole;
    whole.declared_size = static_cast<uint32_t>(length + 1);
    int packets = load_floor(whole).packets;
    std::printf("Command: `%s`, run on %s, %.0f s in all.\n\n", command.c_str(), date, took);
    std::printf("Machine: %ld cores online, %s.\n\n", online_cores(), cpu_model().c_str());
    std::printf("Each load: a PRESET file, version 01.05, of %ld bytes (declared size 0x%lX, %d packets), "
                "sent by `dumputil preset /Bn /Cn [/W3] /Y` over a pseudo-terminal into its own "
                "`q7sim --rate <the row's rate> --versions %s --ack-ms %d` (the instrument already at the "
                "row's rate, holding an older PRESET; a fixed processing time of %d ms before each status "
                "reply). The two columns of the 1 KiB file come from a second run of the row with a file "
                "of %ld bytes.\n\n",
                length, length + 1, packets, "PRESET=1.02", BENCH_ACK_MS, BENCH_ACK_MS, SMALL_LENGTH);
    print_table(results);
    print_floor_terms(results);
    // This explains the terms that load_floor adds up and must change along with them. The text is
    // itself the printf format, so a percent sign added here has to be doubled.
    std::printf("\nMeasured: from the first byte of the first data block to the first byte of the status "
                "reply to packet 0, the last one, in q7sim's trace. Floor: every data block byte at 10 bit "
                "times; 10 ms before each packet but the first; for each status reply but the last, polls "
                "4 ms apart from the end of the packet's last byte until the reply's F0 has arrived after "
                "the processing time, then 2 ms for each of its 6 further bytes; the processing time before "
                "the reply to packet 0, where the span ends; with /W, the wait after each full group of "
                "seven stream bytes and the pauses after each reply but the last as dumputil printed them. "
                "The last column is not in the floor: the byte times that waits would run alongside if they "
                "began when a byte was handed to the transmitter, one byte time before its end, instead of "
                "when it has left the wire (the polls after each packet's last byte; with /W the wait after "
                "each full group): how far under the floor such a load could come. dumputil waits for the "
                "wire first. "
                "CPU: user + system time of the whole process (wait4) over its wall time from start to "
                "exit; peak RSS: its maximum resident set. CPU of all processes: of every dumputil and "
                "q7sim of the row, over the row's wall time.\n");

    if (keep)
        std::fprintf(stderr, "load_bench: files kept in %s\n", work.c_str());
    else
        remove_work_dir(work);
    return all_ok ? 0 : 1;
}
