// Clocks in hundredths of a second, read from the DOS time of day.
#pragma once

#include <cstdint>

extern int32_t timer_origin; // day_centis of the last timer_start; -1 before the first

int32_t day_centis();      // time of day, 0 .. 8,639,999
void timer_start();        // timer_origin = day_centis()
int32_t timer_elapsed();   // hundredths since the last timer_start (0 if none), across midnight
int16_t clock_centis();    // hundredths within the current minute, 0 .. 5999
void delay_ms(int16_t ms); // busy wait of at least ms milliseconds (one clock step at most more)
