// Clocks from the DOS time of day; there is no timer interrupt and no sleep of the program's own.
#include "base/clocks.h"

#include "layer/dos.h"

int32_t timer_origin = -1;

int32_t day_centis() {
    dos_time t;
    dos_get_time(&t);
    return ((int32_t(t.hour) * 60 + t.minute) * 60 + t.second) * 100 + t.hundredths;
}

void timer_start() {
    timer_origin = day_centis();
}

int32_t timer_elapsed() {
    if (timer_origin == -1) return 0;
    int32_t d = day_centis() - timer_origin;
    if (d < 0) d += 8640000; // the day changed since the start
    return d;
}

int16_t clock_centis() {
    dos_time t;
    dos_get_time(&t);
    return int16_t(t.second * 100 + t.hundredths);
}

void delay_ms(int16_t ms) {
    if (ms < 0) ms = 0; // a negative target would never be reached
    int16_t target = int16_t(ms / 10 + clock_centis());
    if (target >= 6000) target -= 6000;
    int16_t now;
    do // wait for the minute to wrap first
        now = clock_centis();
    while (now > target);
    // A reading below the one before means the minute ended without a reading at or above the
    // target: the target has passed, rather than lying almost a minute ahead.
    for (int16_t before = now;; before = now) {
        now = clock_centis();
        if (now >= target || now < before) return;
    }
}
