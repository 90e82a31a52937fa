// talliver_pc bootstrap: puts TALLIVER.COM (or another file) on a DOS PC that has nothing but
// DOS, over the serial cable. The user types a COPY from the COM port on the DOS PC, which
// receives TBOOT.COM (the first stage, printable bytes only); TBOOT then receives the file in
// checked blocks.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace boot {

struct Options {
    std::string line; // wiring value of the line (/dev/ttyUSB0, tcp:HOST:PORT, ...)
    std::string file; // the file for the second stage
    uint32_t speed = 9600;
};

// How long each step waits; the tests shorten them.
struct Timing {
    int filler_gap_ms = 10;    // one filler byte this often while the user types
    int after_enter_ms = 2000; // filler still sent after Enter, for a COPY started a moment late
    int silence_ms = 1500;     // after the Ctrl-Z: DOSBox ends a COPY after about 1 s of silence
    int hello_ms = 60000;      // for TBOOT to say hello
    int answer_ms = 15000;     // for each answer of TBOOT
    bool at_line_speed = true; // a device or an emulator may hold what was written: wait for
                               // it to go out at the line's speed before the silence counts
};

// The whole bootstrap with the user at in_fd (Enter confirms) and the words to `out`. Returns
// the exit status: 0 only when TBOOT confirmed a complete, checked file after its last block;
// 1 when the transfer failed or was not confirmed; 2 for a line that cannot be opened or a
// file that cannot be sent (not a regular file under 64 KiB, or unreadable).
int run(const Options &options, const Timing &timing, int in_fd, std::FILE *out);

} // namespace boot

// `talliver_pc bootstrap [--line LINE] [--speed BPS] [--file PATH]`; argv[1] is "bootstrap".
int bootstrap_main(int argc, char **argv);
