// Stand-ins for what the terminal edition's layer reaches besides its machine: the DOS keyboard,
// the clock and the settings. Also the text form of byte streams used by the tables.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>

namespace tfake {

extern std::deque<int> keys; // what dos_read_key / dos_read_key_checked return, in order
extern int clock;            // hundredths within the minute that the next clock read returns
extern long clock_reads;
extern std::function<void()> on_clock; // runs at every clock read, after it advanced
void reset();

// "ESC Y 8 ( AB <0>" -> bytes: ESC, CR, LF, BS, TAB, BEL and SP are names, <n> is byte n, any
// other token is literal text.
std::string bytes(const std::string &text);
// The reverse: bytes as space-separated tokens, printable ones as themselves, others as <n>.
std::string text(const std::string &bytes);

} // namespace tfake
