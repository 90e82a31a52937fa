// Clocks from the DOS time of day; there is no timer interrupt and no sleep of the program's own.
#include "core/clocks.h"

#include "platform/dos/dos.h"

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
    int16_t target = int16_t(ms / 10 + clock_centis());
    if (target >= 6000) target -= 6000;
    while (clock_centis() > target) { // wait for the minute to wrap first
    }
    while (clock_centis() < target) {
    }
}
