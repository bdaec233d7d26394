/*
 * Runs the version query and the rate handshake against the built q7sim program over a
 * pseudo-terminal. Each test starts the instrument, waits for the terminal path it prints, and
 * forks the protocol work into a child. The child puts that path into DUMPUTIL_COM1 before it
 * first opens COM1, and its exit code and printed version lines are the result.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "datafile/file_header.h"
#include "protocol/midi_message.h"
#include "protocol/version_query.h"
#include "serial/com_port.h"
#include "settings/run_settings.h"
#include "tests/support/child.h"
#include "tests/support/process.h"

namespace {

// The built emulated instrument on a new pseudo-terminal.
class Q7simProcess {
public:
    // Waits up to 1000 * 10 ms, about ten seconds, for the path. On a timeout slave_path stays
    // empty, so a test must check it before use.
    explicit Q7simProcess(const std::vector<std::string>& args)
    {
        process_ = start_process(built_binary("q7sim"), args);
        // Its first line is the slave's path.
        for (int i = 0; i < 1000 && slave_path.empty(); ++i) {
            std::string out = output_so_far(process_);
            size_t end = out.find('\n');
            // Without its newline the path may be only partly written, so it is not taken yet.
            if (end != std::string::npos)
                slave_path = out.substr(0, end);
            else
                usleep(10000);
        }
    }
    ~Q7simProcess()
    {
        // The instrument is told to end before its end is waited for.
        kill(process_.pid, SIGTERM);
        finish_process(process_, 10000);
    }
    Q7simProcess(const Q7simProcess&) = delete;
    Q7simProcess& operator=(const Q7simProcess&) = delete;

    std::string slave_path;

private:
    Process process_;
};

const char* const VERSIONS = "SYSTEM=2.01,PCM=1.00,PRESET=0,DEMO=0,IPL=1.05";
// 2.01 is held as the word 0x0201 and printed as 02.01; a version of 0 prints as dashes. The mark
// stands on the IPL line because both tests set the file's kind to IPL.
const char* const VERSION_LINES = "\n SYSTEM ver.=02.01"
                                  "\n  PCM   ver.=01.00"
                                  "\n PRESET ver.=--.--"
                                  "\n  DEMO  ver.=--.--"
                                  "\n  IPL   ver.=01.05 <<";

// Speed codes of com_open.
constexpr int16_t SPEED_38400 = 4;
constexpr int16_t SPEED_57600 = 5;

TEST(VersionQueryPty, VersionsAtTheInstrumentsRate)
{
    Q7simProcess instrument({"--rate", "57600", "--versions", VERSIONS});
    ASSERT_FALSE(instrument.slave_path.empty());
    ChildResult r = run_in_child([&] {
        setenv("DUMPUTIL_COM1", instrument.slave_path.c_str(), 1);
        // The child's exit codes tell the failures apart: 9 for a port that did not open, other
        // values for a query with the wrong outcome.
        if (com_open(1, SPEED_57600, '-') != 0)
            return 9;
        file_info.kind = IPL;
        DeviceVersions versions{};
        int result = query_versions(&versions);
        com_close();
        return result == 0 && versions.words[SYSTEM] == 0x0201 && versions.words[IPL] == 0x0105 ? 0 : 2;
    });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, VERSION_LINES);
}

// The fallback as the load runs it: silence at the chosen rate, the
// handshake at 38 400, then the versions at the new rate.
TEST(VersionQueryPty, HandshakeMovesTheInstrumentTo57600)
{
    Q7simProcess instrument({"--rate", "38400", "--versions", VERSIONS});
    ASSERT_FALSE(instrument.slave_path.empty());
    ChildResult r = run_in_child([&] {
        setenv("DUMPUTIL_COM1", instrument.slave_path.c_str(), 1);
        // Index 3 selects 57600 for the handshake and must agree with the speed code used to open
        // the port.
        run_settings.rate_index = 3;
        file_info.kind = IPL;
        DeviceVersions versions{};
        if (com_open(1, SPEED_57600, '-') != 0)
            return 9;
        bool unheard = false;
        // The instrument still runs at 38400, so this query has to fail. It also prints nothing,
        // which is why one set of version lines is expected at the end.
        if (query_versions(&versions, &unheard) != 1)
            return 3;
        com_close();
        // The handshake must be spoken at the rate the instrument still uses, hence the reopening
        // at 38400 before it and at 57600 after it.
        if (com_open(1, SPEED_38400, '-') != 0)
            return 9;
        switch_link_rate(unheard);
        com_close();
        if (com_open(1, SPEED_57600, '-') != 0)
            return 9;
        int result = query_versions(&versions);
        com_close();
        return result;
    });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, VERSION_LINES);
}

} // namespace
