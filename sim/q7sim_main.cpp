// q7sim: the emulated instrument on a pseudo-terminal, a serial device or
// a socket.
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "sim/instrument.h"
#include "sim/link.h"
#include "sim/report.h"
#include "sim/session.h"
#include "sim/sim_options.h"
#include "version.h"

namespace {

// volatile sig_atomic_t is the type a signal handler may write and ordinary code may read;
// session_run gets its address.
volatile sig_atomic_t stop_requested = 0;

void on_stop_signal(int) { stop_requested = 1; }

void catch_stop_signals()
{
    struct sigaction sa = {};
    // sa_flags stays zero, without SA_RESTART, so a signal breaks a blocking wait with EINTR
    // instead of letting it run on.
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &sa, nullptr);
    // A write to a connection the host has closed then fails with EPIPE, which the link can
    // handle, instead of ending the process.
    signal(SIGPIPE, SIG_IGN);
}

// Whole or not at all: a script that waits for the file reads the path as
// soon as the file has a name, so it is written aside and then renamed.
int write_link_file(const std::string& path, const std::string& line_path)
{
    std::string partial = path + ".partial";
    FILE* f = fopen(partial.c_str(), "w");
    if (!f) {
        perror(("q7sim: " + partial).c_str());
        return 1;
    }
    fprintf(f, "%s\n", line_path.c_str());
    // fclose writes out what is still buffered, so its result must be known before rename gives
    // the file its final name.
    if (fclose(f) != 0 || rename(partial.c_str(), path.c_str()) != 0) {
        perror(("q7sim: " + path).c_str());
        remove(partial.c_str());
        return 1;
    }
    return 0;
}

bool session_succeeded(const SimOptions& options, const Instrument& in)
{
    uint32_t scripted = instrument_faults_scripted(in.config);
    // Every scripted fault must have fired, and others may have: scripted 0110 passes with fired
    // 0111 and fails with 0010. With nothing scripted, the intact load decides.
    if (options.expect_scenario && scripted != 0)
        return (in.faults_fired & scripted) == scripted;
    return in.load_intact;
}


} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> words(argv + 1, argv + argc);
    SimOptions options;
    std::string error;
    if (sim_parse_options(words, &options, &error) != 0) {
        fprintf(stderr, "q7sim: %s\n%s", error.c_str(), sim_usage());
        return 2;
    }
    if (options.help) {
        fputs(sim_usage(), stdout);
        return 0;
    }
    if (options.version) {
        printf("q7sim %s\n", DUMPUTIL_VERSION);
        return 0;
    }
    catch_stop_signals();
    session_now_us();

    SimLink link;
    // A listen address wins over a device; with neither, a pseudo-terminal is opened.
    int opened = !options.listen.empty()   ? link_open_socket(link, options.listen, &error)
                 : options.device.empty() ? link_open_pty(link, &error)
                                          : link_open_device(link, options.device, options.instrument.rate, &error);
    if (opened != 0) {
        fprintf(stderr, "q7sim: %s\n", error.c_str());
        return 1;
    }
    if (options.line_time)
        link_keep_line_time(link);
    // The link file first: whoever reads the path from standard output may
    // look for the file at once.
    if (!options.link_file.empty() && write_link_file(options.link_file, link.path) != 0)
        return 1;
    printf("%s\n", link.path.c_str());
    // Output to a pipe is held in a buffer, so without the flush a script waiting for the path
    // would not see it.
    fflush(stdout);

    Trace trace;
    if (!options.trace_file.empty() && trace_open(trace, options.trace_file) != 0)
        return 1;

    Instrument in;
    instrument_reset(in, options.instrument);
    int exit_code = 1;
    while (true) {
        SessionEnd end = session_run(link, options, in, trace, &stop_requested);
        // A repeated session writes over the same path; one without packets leaves the earlier
        // image in place.
        if (!options.save_file.empty() && !in.packets.empty())
            report_save_image(in, options.save_file);
        if (!options.report_file.empty())
            report_write_json(in, options.report_file, end.end_us);
        report_summary(in, end.end_us, stderr);
        if (trace.file)
            fflush(trace.file);
        // With repeat, the exit code is that of the last session run.
        exit_code = session_succeeded(options, in) ? 0 : 1;
        if (end.line_failed)
            fprintf(stderr, "q7sim: %s: the line failed\n", link.path.c_str());
        if (!options.repeat || end.stopped || end.vanished || end.line_failed)
            break;
        // Comes after the reports, which read the finished session's state from the same
        // Instrument.
        instrument_next_session(in);
    }
    trace_close(trace);
    link_close(link);
    return exit_code;
}
