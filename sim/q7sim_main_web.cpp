// q7sim in the browser: the emulated instrument behind the page's
// rehearsal port, run by web/instrument_worker.js with q7sim's own words
// as its arguments. A page has no files: the session's summary, on
// standard error, is its report, which the page shows.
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

// Nothing stops the instrument but its own hang-up: the page ends its worker.
volatile sig_atomic_t never_stopped = 0;

const char* option_without_use(const SimOptions& options)
{
    if (!options.device.empty())
        return "--device";
    if (!options.listen.empty())
        return "--listen";
    if (!options.link_file.empty())
        return "--link-file";
    if (!options.save_file.empty())
        return "--save";
    if (!options.report_file.empty())
        return "--report";
    if (!options.trace_file.empty())
        return "--trace";
    return nullptr;
}


} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> words(argv + 1, argv + argc);
    SimOptions options;
    std::string error;
    // The page gives the words; the option list stays out of the site's
    // budget (sim/README.md has it).
    if (sim_parse_options(words, &options, &error) != 0) {
        fprintf(stderr, "q7sim: %s\n", error.c_str());
        return 2;
    }
    if (options.help) {
        puts("q7sim behind the page's rehearsal port: q7sim's options, as in sim/README.md");
        return 0;
    }
    if (options.version) {
        printf("q7sim %s\n", DUMPUTIL_VERSION);
        return 0;
    }
    if (const char* option = option_without_use(options)) {
        fprintf(stderr, "q7sim: %s: the page's instrument has its rehearsal port and no files\n", option);
        return 2;
    }
    session_now_us();
    SimLink link;
    link_open_page(link);
    Instrument in;
    instrument_reset(in, options.instrument);
    Trace no_trace;
    int exit_code = 1;
    while (true) {
        SessionEnd end = session_run(link, options, in, no_trace, &never_stopped);
        report_summary(in, end.end_us, stderr);
        exit_code = in.load_intact ? 0 : 1;
        if (end.line_failed)
            fprintf(stderr, "q7sim: %s: the line failed\n", link.path.c_str());
        if (!options.repeat || end.vanished || end.line_failed)
            break;
        instrument_next_session(in);
    }
    link_close(link);
    return exit_code;
}
