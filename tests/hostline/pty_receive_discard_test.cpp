// Dropping what has arrived but was not read, over a real pseudo-terminal:
// bytes in the receiver buffer, in the host layer's queue or still in the
// kernel's input queue are gone; what the far end sends afterwards comes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <unistd.h>

#include "pc/io_ports.h"
#include "pc/machine.h"
#include "pc/receive_discard.h"
#include "tests/hostline/pty_as_com1.h"
#include "tests/support/line_helper.h"
#include "tests/support/pty.h"

namespace {

struct HostDiscardCase {
    const char* name;
    std::string early;
    // The machine takes the bytes in before the discard: the first into
    // the receiver buffer, the rest into the host layer's queue. Otherwise
    // they are all still in the kernel.
    bool taken_in;
};

void PrintTo(const HostDiscardCase& row, std::ostream* os) { *os << row.name; }

std::string received_text()
{
    return std::string(reinterpret_cast<const char*>(received.bytes), received.count);
}

void idle_for_bytes(size_t count, int64_t limit_us)
{
    int64_t deadline = machine_now_us() + limit_us;
    while (received.count < count && machine_now_us() < deadline)
        machine_idle_until(machine_now_us() + 10'000);
}

class HostReceiveDiscard : public ::testing::TestWithParam<HostDiscardCase>, protected PtyAsCom1 {};

TEST_P(HostReceiveDiscard, DropsWhatHasArrivedAndTakesWhatComesAfter)
{
    const HostDiscardCase row = GetParam();
    ASSERT_TRUE(open_line(1, 1, 0x03));
    cpu_disable_interrupts();
    ASSERT_EQ(write(pty.master, row.early.data(), row.early.size()), static_cast<ssize_t>(row.early.size()));
    if (row.taken_in) {
        machine_idle_until(machine_now_us() + 100'000);
        ASSERT_TRUE(port_in(0x3FD) & 0x01) << "a byte stands in the receiver buffer";
    }
    machine_discard_received(0x3F8);
    cpu_enable_interrupts();
    machine_idle_until(machine_now_us() + 200'000);
    EXPECT_EQ(received_text(), "");

    const std::string after = "after";
    ASSERT_EQ(write(pty.master, after.data(), after.size()), static_cast<ssize_t>(after.size()));
    idle_for_bytes(after.size(), 2'000'000);
    EXPECT_EQ(received_text(), after);
    close_line(1);
}

INSTANTIATE_TEST_SUITE_P(Table, HostReceiveDiscard,
                         ::testing::Values(HostDiscardCase{"ReceiverBuffer", "a", true},
                                           HostDiscardCase{"HostQueue", "abc", true},
                                           HostDiscardCase{"KernelQueue", "abc", false}),
                         [](const ::testing::TestParamInfo<HostDiscardCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
