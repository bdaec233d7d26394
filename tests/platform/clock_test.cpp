#include <gtest/gtest.h>

#include <cstdint>

#include "platform/clock.h"
#include "platform/delay.h"
#include "virtual/virtual_machine.h"

namespace {

int64_t stamp_ms()
{
    uint32_t seconds = 0;
    uint16_t millis = 0;
    clock_now(&seconds, &millis);
    EXPECT_LT(millis, 1000);
    return int64_t{seconds} * 1000 + millis;
}

TEST(Clock, StartsAtTheEpochTimeOfStart)
{
    vm_start(1'700'000'123'456);
    uint32_t seconds = 0;
    uint16_t millis = 0;
    clock_now(&seconds, &millis);
    EXPECT_EQ(seconds, 1'700'000'123u);
    EXPECT_EQ(millis, 456);
}

TEST(Clock, DelayAdvancesExactlyTheGivenTimeAndTheClockFollows)
{
    vm_start(1'700'000'000'990);
    const uint16_t delays[] = {0, 1, 4, 2, 9, 10, 1800, 65535};
    int64_t previous = stamp_ms();
    for (uint16_t ms : delays) {
        SCOPED_TRACE(ms);
        int64_t before_us = vm_now_us();
        delay_ms(ms);
        EXPECT_EQ(vm_now_us() - before_us, int64_t{ms} * 1000);
        int64_t now = stamp_ms();
        EXPECT_EQ(now - previous, ms);
        previous = now;
    }
}

} // namespace
