/*
 * Runs one or several loads at once and turns what the two programs leave behind into checked
 * measurements. run_loads starts every q7sim and collects its line, starts a dumputil on each
 * line, then reaps the children in whatever order they end, up to a deadline. Only after that are
 * the output files and traces read, and the floor is computed from the waits dumputil printed. One
 * index ties together the processes, the line and the result of a load, and a load that fails
 * early is skipped by the later steps while the others go on.
 */
#include "bench/measured_load.h"

#include <cstdio>
#include <filesystem>

#include "fileinfo/load_floor.h"
#include "bench/run_programs.h"
#include "datafile/sample_image.h"
#include "bench/trace_span.h"

namespace {

constexpr int PRESET_KIND = 2;
// Major number in the high byte: 1.05.
constexpr uint16_t FILE_VERSION = 0x0105;
// Older than the file, so that the version check lets the load go through.
const char* const SIM_VERSIONS = "PRESET=1.02";
constexpr int LINK_TIMEOUT_MS = 10000;
// A load that takes this much longer than its floor has hung.
constexpr double DEADLINE_FACTOR = 3.0;
// Covers what does not grow with the load, such as starting the programs; for a small file it is
// nearly the whole allowance.
constexpr double DEADLINE_SLACK_S = 60.0;
constexpr double PAUSE_ALLOWANCE_S = 0.2; // per packet, for the /W pauses
// q7sim ends a second after its host let go of the line once a load began;
// one still running this long after its host is waiting for a load that
// never began.
constexpr double SIM_AFTER_HOST_S = 10.0;

// One load's two programs while they run.
struct LoadProcesses {
    std::string dir;
    // For both pids: above 0 while the program runs, 0 once it has been reaped or stopped, and -1
    // or below if it was never started.
    pid_t sim = -1;
    pid_t load = -1;
    double sim_started_s = 0;
    double load_started_s = 0;
    // The exit codes stay -1 for a program that had to be stopped, so judge counts it as failed.
    int sim_exit = -1;
    int load_exit = -1;
};

// Collects the number after each "(wait=" in order of appearance, so "(wait=12" adds 12. An
// occurrence without a number is passed over.
std::vector<int> printed_pauses(const std::string& output)
{
    std::vector<int> pauses;
    for (size_t at = output.find("(wait="); at != std::string::npos; at = output.find("(wait=", at + 1)) {
        int ms = 0;
        if (std::sscanf(output.c_str() + at, "(wait=%d", &ms) == 1)
            pauses.push_back(ms);
    }
    return pauses;
}

// The wait after each group, from the settings line ("WAIT=3[ms]").
int printed_group_wait(const std::string& output, int given)
{
    size_t at = output.find("WAIT=");
    int ms = 0;
    // Falls back to the requested wait when the output has no readable WAIT= setting. The search
    // is case-sensitive, so the "(wait=" pauses do not match.
    return at != std::string::npos && std::sscanf(output.c_str() + at, "WAIT=%d", &ms) == 1 ? ms : given;
}

// Reasons add up, separated by "; ", so one load can report several.
void add_failure(MeasuredLoad& m, const std::string& why)
{
    m.failure += m.failure.empty() ? why : "; " + why;
}

// The verdict of one finished load: both programs content, the image whole.
void judge(MeasuredLoad& m, const LoadProcesses& p, int wait_ms)
{
    std::string output = read_file(p.dir + "/dumputil.out");
    if (p.load_exit != 0)
        add_failure(m, "dumputil exit " + std::to_string(p.load_exit));
    if (output.find("Success END") == std::string::npos)
        add_failure(m, "no Success END");
    if (p.sim_exit != 0)
        add_failure(m, "q7sim exit " + std::to_string(p.sim_exit));
    std::string sent = read_file(p.dir + "/PRESET.BIN");
    // Without the test for empty, two unreadable files would compare as equal and pass.
    if (sent.empty() || read_file(p.dir + "/RECEIVED.BIN") != sent)
        add_failure(m, "saved image differs");
    m.group_wait_ms = printed_group_wait(output, wait_ms);
    m.pauses_ms = printed_pauses(output);
    // Reasons recorded before judge ran count as well, such as a program that was stopped at the
    // deadline.
    m.ok = m.failure.empty();
}

// The latest time at which loads begun at start_s may still run. A floor of 50 s over 512 packets
// allows 150 + 102.4 + 60 = 312.4 s.
double deadline_after(const LoadSetup& setup, double start_s)
{
    FloorInput in;
    in.baud = setup.baud;
    in.declared_size = static_cast<uint32_t>(setup.length + 1);
    in.ack_ms = BENCH_ACK_MS;
    in.wait_ms = setup.wait_ms;
    LoadFloor f = load_floor(in);
    return start_s + f.total_s * DEADLINE_FACTOR + f.packets * PAUSE_ALLOWANCE_S + DEADLINE_SLACK_S;
}

} // namespace

MeasuredRun run_loads(const LoadSetup& setup, const std::string& bin_dir, const std::string& work_dir)
{
    MeasuredRun run;
    std::vector<LoadProcesses> procs(static_cast<size_t>(setup.loads));
    // Sized once, before any reference to an element is taken, and not resized afterwards.
    run.loads.resize(procs.size());
    double first_start = now_s();
    // Errors in making the folders are not checked here; without its folder a load fails when its
    // file is written.
    std::error_code ignored;
    std::filesystem::create_directories(work_dir, ignored);

    // The instruments first, each on its own pseudo-terminal.
    std::vector<std::string> lines(procs.size());
    for (size_t i = 0; i < procs.size(); ++i) {
        int com = static_cast<int>(i) + 1;
        LoadProcesses& p = procs[i];
        run.loads[i].com = com;
        p.dir = work_dir + "/COM" + std::to_string(com);
        std::filesystem::create_directory(p.dir, ignored);
        // The COM number is also the seed, so loads running side by side are each given a
        // different one.
        if (write_sample_image((p.dir + "/PRESET.BIN").c_str(), PRESET_KIND, FILE_VERSION,
                               static_cast<size_t>(setup.length), static_cast<uint32_t>(com)) != 0) {
            add_failure(run.loads[i], "no file");
            // Leaves sim at -1 and the line empty, which is how the later loops know to skip this
            // load.
            continue;
        }
        std::vector<std::string> args = {"--rate",   std::to_string(setup.baud),
                                         "--versions", SIM_VERSIONS,
                                         "--ack-ms", std::to_string(BENCH_ACK_MS),
                                         "--save",   "RECEIVED.BIN",
                                         "--link-file", "LINK"};
        if (setup.trace) {
            args.push_back("--trace");
            args.push_back("TRACE");
        }
        p.sim_started_s = now_s();
        p.sim = start_program(p.dir, bin_dir + "/q7sim", args, "", "q7sim");
    }
    // A second loop, so that all instruments start up side by side instead of one after another.
    for (size_t i = 0; i < procs.size(); ++i) {
        LoadProcesses& p = procs[i];
        if (p.sim <= 0)
            continue;
        lines[i] = wait_for_line(p.dir + "/LINK", LINK_TIMEOUT_MS);
        if (lines[i].empty()) {
            add_failure(run.loads[i], "q7sim gave no line");
            stop_program(p.sim);
            // stop_program has already reaped it; 0 keeps it out of the count of running programs.
            p.sim = 0;
        }
    }

    // Then the loads, started together.
    for (size_t i = 0; i < procs.size(); ++i) {
        if (lines[i].empty())
            continue;
        int com = static_cast<int>(i) + 1;
        std::vector<std::string> args = {"preset", "/B" + std::to_string(setup.rate_switch),
                                         "/C" + std::to_string(com)};
        if (setup.wait_ms > 0)
            args.push_back("/W" + std::to_string(setup.wait_ms));
        args.push_back("/Y");
        procs[i].load_started_s = now_s();
        procs[i].load = start_program(procs[i].dir, bin_dir + "/dumputil", args,
                                      "DUMPUTIL_COM" + std::to_string(com) + "=" + lines[i], "dumputil");
    }

    int running = 0;
    int loads_running = 0;
    for (const LoadProcesses& p : procs) {
        // Each comparison adds 0 or 1, so programs that never started or were already stopped are
        // not waited for.
        running += (p.sim > 0) + (p.load > 0);
        loads_running += p.load > 0;
    }
    double deadline = deadline_after(setup, now_s());
    double last_end = first_start;
    while (running > 0) {
        // With no dumputil left, the deadline drops to 10 s from now. On later passes it is no
        // longer beyond that limit, so it is not pushed out again.
        if (loads_running == 0 && deadline > now_s() + SIM_AFTER_HOST_S)
            deadline = now_s() + SIM_AFTER_HOST_S;
        Reaped r;
        // Leaves running above 0, which sends the programs that remain to the cleanup below.
        if (wait_any(deadline, &r) != 0)
            break;
        --running;
        last_end = r.ended_s;
        run.cpu_s += r.cpu_s;
        // Children arrive in any order and are matched by pid. A reaped pid is positive, so it
        // cannot match the 0 or -1 of a program that is not running.
        for (size_t i = 0; i < procs.size(); ++i) {
            LoadProcesses& p = procs[i];
            MeasuredLoad& m = run.loads[i];
            if (r.pid == p.load) {
                p.load = 0;
                --loads_running;
                p.load_exit = r.exit_code;
                m.dumputil_wall_s = r.ended_s - p.load_started_s;
                m.dumputil_cpu_s = r.cpu_s;
                m.dumputil_rss_kib = r.peak_rss_kib;
            } else if (r.pid == p.sim) {
                p.sim = 0;
                p.sim_exit = r.exit_code;
                m.sim_wall_s = r.ended_s - p.sim_started_s;
                m.sim_cpu_s = r.cpu_s;
            }
        }
    }
    if (running > 0) {
        // Hung: the loads first, so that each instrument sees its host go.
        for (size_t i = 0; i < procs.size(); ++i)
            if (procs[i].load > 0) {
                stop_program(procs[i].load);
                procs[i].load = 0;
                add_failure(run.loads[i], "dumputil did not end, stopped");
            }
        for (size_t i = 0; i < procs.size(); ++i)
            if (procs[i].sim > 0) {
                stop_program(procs[i].sim);
                procs[i].sim = 0;
                add_failure(run.loads[i], "q7sim did not end, stopped");
            }
        last_end = now_s();
    }
    run.wall_s = last_end - first_start;

    for (size_t i = 0; i < procs.size(); ++i) {
        MeasuredLoad& m = run.loads[i];
        // This load already has its failure text and ok is false by default; it has no output to
        // judge.
        if (lines[i].empty())
            continue;
        judge(m, procs[i], setup.wait_ms);
        if (setup.trace) {
            TraceSpan span = read_trace_span(procs[i].dir + "/TRACE");
            m.span_found = span.found;
            // The trace counts in milliseconds. The value means something only when span_found is
            // true.
            m.measured_s = (span.last_reply_ms - span.first_block_ms) / 1000.0;
            if (!span.found) {
                add_failure(m, "no span in the trace");
                // judge has already set ok from the failures known by then, so it must be cleared
                // here by hand.
                m.ok = false;
            }
        }
        FloorInput in;
        in.baud = setup.baud;
        in.declared_size = static_cast<uint32_t>(setup.length + 1);
        in.ack_ms = BENCH_ACK_MS;
        // The floor uses the waits dumputil reported, not the requested ones, so it fits what this
        // load really did.
        in.wait_ms = m.group_wait_ms;
        // Points into the load's own vector, which must stay unchanged until load_floor returns.
        in.pauses_ms = m.pauses_ms.data();
        in.pause_count = static_cast<int>(m.pauses_ms.size());
        m.floor = load_floor(in);
    }
    return run;
}
