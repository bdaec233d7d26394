// The wire trace into a pipe that nobody reads, on the virtual clock: the
// run is never held, the pipe gets whole lines in order, and one line at
// the end says that some were left out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <regex>
#include <sstream>
#include <string>
#include <unistd.h>

#include "pc/machine.h"
#include "tests/support/child.h"
#include "tests/support/environment.h"
#include "tests/support/line_helper.h"
#include "tests/support/scripted_peer.h"
#include "virtual/virtual_machine.h"

namespace {

constexpr int BYTES = 20000;

TEST(WireTraceIntoAPipe, ThatNobodyReadsLeavesLinesOutAndHoldsNothing)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // A description of its own, as a trace on /dev/stdout gets.
    std::string path = "/proc/self/fd/" + std::to_string(ends[1]);
    ChildResult r = run_in_child(
        [&] {
            close(ends[0]);
            set_environment("DUMPUTIL_TRACE", path.c_str());
            vm_start();
            set_environment("DUMPUTIL_TRACE", nullptr);
            ScriptedPeer peer(1);
            vm_attach_peer(1, &peer);
            if (!open_line(1, 1, 0x03))
                return 2;
            // The program's waits, where the trace is written, come between
            // its messages.
            for (int i = 0; i < BYTES; ++i) {
                send_byte(1, static_cast<uint8_t>(i));
                if (i % 1000 == 999)
                    machine_idle_until(machine_now_us() + 1000);
            }
            close_line(1);
            // As the program's end does.
            machine_shutdown();
            return peer.received.size() == BYTES ? 0 : 1;
        },
        20);
    close(ends[1]);
    std::string kept;
    char block[65536];
    for (ssize_t n; (n = read(ends[0], block, sizeof block)) > 0;)
        kept.append(block, static_cast<size_t>(n));
    close(ends[0]);

    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "dumputil: DUMPUTIL_TRACE: " + path + ": the trace fell behind; lines were left out\n");
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back(), '\n');
    EXPECT_EQ(kept.rfind("       0.000 # COM1 opened\n", 0), 0u) << kept.substr(0, 200);
    static const std::regex LINE(R"( *[0-9]+\.[0-9]{3} (host>inst [0-9A-F]{2} @115200|# COM1 .+))");
    std::istringstream lines(kept);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count)
        ASSERT_TRUE(std::regex_match(line, LINE)) << "line " << count << ": " << line;
    EXPECT_LT(count, BYTES);
}

} // namespace
