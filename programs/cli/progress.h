// A scripted run as standard error shows it, and when it stops: its follower of the transfer
// events, the stop rule behind the transfer code's stop question, and the signals that end a run.
#pragma once

#include <cstdint>
#include <string>

namespace cli {

struct RunSettings {
    const char *program = "";
    bool sending = false;                // send (true) or receive
    bool quiet = false, verbose = false; // --quiet, --verbose
    bool live = false; // standard error is a terminal: one line per file updated in place
    // Seconds without a packet accepted that end the run: before the other side has answered
    // (timeout), and after (stall). 0 waits for ever.
    double timeout = 0, stall = 0;
    double idle = 10; // receive: seconds of quiet after a file that end the run
    long count = 0;   // receive: files that end the run; 0 no limit
};

struct Outcome {
    long kept = 0, failed = 0; // files; a file received again after a failed attempt counts once
    int64_t bytes = 0;         // data bytes of the kept files
    uint32_t retries = 0;      // failed packets, both directions
    double seconds = 0;        // from the start to the end of the run
    bool tried = false;        // send: a file went to the line (not every one failed at home)
    bool answered = false;     // the other side took part at least once
    bool timed_out = false;    // a stretch without progress (--timeout) stopped the run
    int signal = 0;            // the signal that stopped the run, 0 if none
};

// Follows the transfer events, installs the stop rule and the SIGINT, SIGTERM and SIGHUP
// handlers.
void run_begin(const RunSettings &settings);
// Installs handler for SIGINT, SIGTERM and SIGHUP.
void catch_stop_signals(void (*handler)(int));
// Removes them and prints the summary line (unless quiet).
Outcome run_end();

} // namespace cli
