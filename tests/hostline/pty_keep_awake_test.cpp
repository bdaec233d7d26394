// The machine is kept awake from a port's open to its give-back, whichever
// way the port is given back: one take, one release of what was taken.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "hostline/host_keep_awake.h"
#include "pc/machine.h"
#include "platform/exit.h"
#include "tests/hostline/pty_as_com1.h"
#include "tests/support/child.h"
#include "tests/support/line_helper.h"
#include "tests/support/pty.h"

namespace {

// Shared with the children, which end before it is read.
struct AwakeCounts {
    int taken;
    int released;
    uint32_t last_taken;
    uint32_t last_released;
};
AwakeCounts* counts;

bool fake_take(uint32_t* id)
{
    *id = 100 + static_cast<uint32_t>(++counts->taken);
    counts->last_taken = *id;
    return true;
}

void fake_release(uint32_t id)
{
    ++counts->released;
    counts->last_released = id;
}

bool held_once()
{
    return counts->taken == 1 && counts->released == 0;
}

class KeepAwake : public ::testing::Test, protected PtyAsCom1 {
protected:
    void SetUp() override
    {
        counts = static_cast<AwakeCounts*>(child_shared_memory(sizeof(AwakeCounts)));
        saved_ = host_keep_awake_calls;
        host_keep_awake_calls = {fake_take, fake_release};
    }
    void TearDown() override
    {
        host_keep_awake_calls = saved_;
        child_shared_memory_release(counts, sizeof(AwakeCounts));
    }
    HostKeepAwakeCalls saved_;
};

struct WayOut {
    const char* what;
    int (*run)(); // in a child: 0, or which step found it not held
};

const WayOut WAYS_OUT[] = {
    {"closed after a run",
     [] {
         if (!open_line(1, 1, 0x03))
             return 1;
         send_byte(1, 'x'); // the next port I/O takes the device into use
         if (!held_once())
             return 2;
         close_line(1);
         return 0;
     }},
    {"probed, not taken into use",
     [] {
         if (bios_peek_word(0x40, 0) == 0 || !held_once())
             return 1;
         port_in(0x21); // not the commit: the device is given back
         return 0;
     }},
    {"the program ends with it open",
     [] {
         exit_register([] {});
         if (!open_line(1, 1, 0x03))
             return 1;
         send_byte(1, 'x');
         return held_once() ? 0 : 2; // the exit's machine end gives it back
     }},
};

TEST_F(KeepAwake, IsTakenAtTheOpenAndReleasedOnEveryWayOut)
{
    for (const WayOut& way : WAYS_OUT) {
        *counts = AwakeCounts{};
        ChildResult r = run_in_child(way.run);
        EXPECT_EQ(r.exit_code, 0) << way.what << ": " << r.err;
        EXPECT_EQ(counts->taken, 1) << way.what;
        EXPECT_EQ(counts->released, 1) << way.what;
        EXPECT_EQ(counts->last_released, counts->last_taken) << way.what;
    }
}

// Another program holds the device without a lock: the open is refused
// after the device was taken, and gives the machine's wakefulness back.
TEST_F(KeepAwake, IsReleasedWhenTheOpenIsRefused)
{
    int held = open(pty.slave_path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(held, 0);
    ChildResult r = run_in_child([] { return bios_peek_word(0x40, 0) == 0 ? 0 : 1; });
    close(held);
    EXPECT_EQ(r.exit_code, 0) << "refused";
    EXPECT_NE(r.err.find("in use by another program"), std::string::npos) << r.err;
    EXPECT_EQ(counts->taken, 1);
    EXPECT_EQ(counts->released, 1);
    EXPECT_EQ(counts->last_released, counts->last_taken);
}

} // namespace
