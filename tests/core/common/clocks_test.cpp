// The clocks over a scripted time of day: one reading per DOS time call.
#include "base/clocks.h"
#include "layer/dos.h"

#include <deque>
#include <gtest/gtest.h>

namespace {

std::deque<int32_t> readings; // hundredths of the day, one per call
int calls;

void script(std::initializer_list<int32_t> centis) {
    readings.assign(centis);
    calls = 0;
}

int32_t hms(int h, int m, int s, int c) {
    return ((h * 60 + m) * 60 + s) * 100 + c;
}

} // namespace

void dos_get_time(dos_time *t) {
    calls++;
    int32_t c = 5999; // a script that ran out ends every wait rather than hanging the test
    if (readings.empty())
        ADD_FAILURE() << "clock read after the script ended";
    else {
        c = readings.front();
        readings.pop_front();
    }
    t->hundredths = uint8_t(c % 100);
    t->second = uint8_t(c / 100 % 60);
    t->minute = uint8_t(c / 6000 % 60);
    t->hour = uint8_t(c / 360000);
}

namespace {

// Runs first in the binary; ctest runs each test in a fresh process anyway.
TEST(ClocksTimer, ElapsedBeforeAnyStartIsZero) {
    EXPECT_EQ(timer_origin, -1);
    script({hms(10, 0, 0, 0)});
    EXPECT_EQ(timer_elapsed(), 0);
}

TEST(ClocksTimer, Elapsed) {
    struct Case {
        int32_t start, end, elapsed;
    } cases[] = {
        {hms(23, 59, 50, 0), hms(0, 0, 10, 0), 2000}, // across midnight
        {hms(10, 0, 0, 0), hms(10, 0, 1, 50), 150},
        {hms(0, 0, 0, 0), hms(23, 59, 59, 99), 8639999},
        {hms(12, 0, 0, 0), hms(12, 0, 0, 0), 0},
    };
    for (const Case &c : cases) {
        script({c.start, c.end});
        timer_start();
        EXPECT_EQ(timer_origin, c.start);
        EXPECT_EQ(timer_elapsed(), c.elapsed);
    }
}

TEST(Clocks, Readings) {
    script({hms(12, 34, 56, 78), hms(23, 59, 59, 99), hms(12, 34, 56, 78), 0});
    EXPECT_EQ(day_centis(), 4529678);
    EXPECT_EQ(day_centis(), 8639999);
    EXPECT_EQ(clock_centis(), 5678);
    EXPECT_EQ(clock_centis(), 0);
}

TEST(Clocks, DelayReadsUntilTheTarget) {
    struct Case {
        const char *name;
        int16_t ms;
        std::initializer_list<int32_t> clock; // within the minute
        int reads;                            // readings taken before it returns
    } cases[] = {
        {"minute wrap to 2", 50, {5997, 5998, 5999, 0, 1, 2, 3}, 6},
        {"first reading past 2 after the wrap", 50, {5997, 5999, 1, 3, 4}, 4},
        {"clock stands still", 5, {1234, 1234, 1234, 1234}, 3},
        {"16 ms", 16, {100, 100, 100, 101, 102}, 4},
        {"jumps over the target", 30, {100, 101, 104, 105}, 3},
        {"negative does not wait", -100, {5, 5, 5, 5}, 3},
        // The minute ends below a target near 5999: the target has passed.
        {"target missed at the minute's end", 50, {5990, 5992, 5994, 3, 4}, 4},
    };
    for (const Case &c : cases) {
        readings.assign(c.clock);
        calls = 0;
        delay_ms(c.ms);
        EXPECT_EQ(calls, c.reads) << c.name;
    }
}

} // namespace
