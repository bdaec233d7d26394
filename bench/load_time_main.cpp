// load_time: the wall-clock time of one whole load, dumputil against q7sim
// over a pseudo-terminal, by default of the largest file (524 287 bytes) at
// 115 200 baud with the instrument already at that rate.
//
//   build/load_time [--length N] [--rate-switch /B4] [--sim-rate 115200] [--keep]
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/run_programs.h"
#include "datafile/sample_image.h"

// Starts q7sim, waits for the line it offers, then times dumputil from start to exit and compares
// the received file with the one sent. Exits with 0 only if both programs returned 0 and the files
// match.
int main(int argc, char** argv)
{
    long length = 524287;
    std::string rate_switch = "/B4";
    std::string sim_rate = "115200";
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--length" && i + 1 < argc)
            length = std::atol(argv[++i]);
        else if (a == "--rate-switch" && i + 1 < argc)
            rate_switch = argv[++i];
        else if (a == "--sim-rate" && i + 1 < argc)
            sim_rate = argv[++i];
        else if (a == "--keep")
            keep = true;
        else {
            std::fprintf(stderr, "usage: load_time [--length N] [--rate-switch /B4] [--sim-rate 115200] [--keep]\n");
            return 2;
        }
    }
    // atol turns text that is not a number into 0, which the lower limit refuses.
    if (length < 8 || length > 524287) {
        std::fprintf(stderr, "load_time: length 8 to 524287\n");
        return 2;
    }

    std::string dir = make_work_dir("dumputil-bench");
    if (dir.empty())
        return 1;
    // Kind 2, version 1.05 with the major number in the high byte, and seed 1.
    if (write_sample_image((dir + "/PRESET.BIN").c_str(), 2, 0x0105, static_cast<size_t>(length), 1) != 0)
        return 1;

    std::string bin = program_dir();
    pid_t sim = start_program(dir, bin + "/q7sim",
                              {"--rate", sim_rate, "--save", "RECEIVED.BIN", "--link-file", "LINK"}, "", "q7sim");
    // dumputil gets this line through its environment, so it cannot be started before q7sim has
    // written it. The limit is 10 seconds.
    std::string line = wait_for_line(dir + "/LINK", 10000);
    if (line.empty()) {
        std::fprintf(stderr, "load_time: q7sim gave no line\n");
        return 1;
    }

    std::printf("q7sim --rate %s --save RECEIVED.BIN    (line %s)\n", sim_rate.c_str(), line.c_str());
    std::printf("DUMPUTIL_COM1=%s dumputil preset %s /Y    (PRESET.BIN, %ld bytes)\n", line.c_str(),
                rate_switch.c_str(), length);
    // Shows the two commands before the long wait even when standard output is buffered.
    std::fflush(stdout);
    // The span includes starting the process and its exit, not just the transfer.
    double started = now_s();
    pid_t load =
        start_program(dir, bin + "/dumputil", {"preset", rate_switch, "/Y"}, "DUMPUTIL_COM1=" + line, "dumputil");
    // dumputil is waited for first and the clock read at once, so the time q7sim takes to finish
    // is left out.
    int load_exit = wait_exit(load);
    double seconds = now_s() - started;
    int sim_exit = wait_exit(sim);

    // Compared only after both programs have ended, when the received file is no longer being
    // written.
    bool intact = read_file(dir + "/RECEIVED.BIN") == read_file(dir + "/PRESET.BIN");
    std::printf("dumputil exit %d, q7sim exit %d, image %s\n", load_exit, sim_exit,
                intact ? "received intact" : "NOT received intact");
    std::printf("load time %.2f s\n", seconds);
    std::fputs(read_file(dir + "/q7sim.err").c_str(), stdout);
    if (keep)
        std::printf("files kept in %s\n", dir.c_str());
    else
        remove_work_dir(dir);
    return load_exit == 0 && sim_exit == 0 && intact ? 0 : 1;
}
