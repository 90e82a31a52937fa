// Start-up of the DOS stand-in, called by each machine's main before the program runs.
#pragma once

namespace dosplat {

// Current drive and directory from the host's, drives from TALLIVER_DRIVE_A..Z, the DOS
// environment, and C stdout replaced by an unbuffered stream into dosdev::console_write
// (LF written as CR LF, as DOS text output does). Standard error stays the host's.
void init();

// Tests: replace the time-of-day source (null restores the host clock).
void set_clock_for_test(void (*source)(unsigned char *h, unsigned char *m, unsigned char *s,
                                       unsigned char *hundredths));

} // namespace dosplat
