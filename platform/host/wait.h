// Waiting without spinning. The program polls (a status register, the keyboard, the clock);
// the machine charges each empty poll with the time it stands for and pays the debt back here
// by sleeping on every host source at once, waking early when any of them has something.
#pragma once

#include "platform/host/clock.h"

#include <cstdint>
#include <functional>

namespace host {

// A source of wake-ups: returns the fd to poll and the events (POLLIN / POLLOUT), or -1 for
// none at the moment. Called before every sleep, so sources may change their fd (reconnects).
using WaitSource = std::function<int(short &events)>;
int add_wait_source(WaitSource source); // returns an id
void remove_wait_source(int id);
// The clock the waits read and sleep on, and every line port made while it is theirs: the
// host's unless a test put a simulated one in its place. Setting one returns the one it replaces;
// the tick hooks are then next due a tick's time later on the new clock.
Clock &wait_clock();
Clock &set_wait_clock(Clock &clock);
// From within a source, for the sleep being prepared: it lasts `us` microseconds (a line whose
// next bytes are still on the way and due then), whatever idle time it pays; another sleep ends
// then at the latest. Other sources and the keyboard still end it early. The shortest wins.
void sleep_for(int64_t us);
// From within a source, for an idle sleep being prepared: until `until_us` (wait_clock()) the
// machine is not idle but sending (a real transmitter would take that long for the bytes this
// side wrote, and the program would spend it waiting for the transmitter, not in the polls that
// count its timeouts). The sleep lasts at least that long and pays no idle time for it; a byte,
// a key or another source still ends it early.
void stretch_until(int64_t until_us);

// Hooks run before every sleep (display flush) and at most every 20 ms while busy (tick()).
// Each call adds a hook (the display and the serial ports both hook the waits).
void add_flush_hook(std::function<void()> hook);
void add_tick_hook(std::function<void()> hook); // periodic work: reconnects, display refresh

// Sleep up to `us` microseconds or until a source or standard input is ready. Flushes first.
void sleep_until_ready(int64_t us);
// Account for `us` microseconds of an idle poll; sleeps when at least 160 us have gathered.
void idle(int64_t us);
void activity(); // a poll found data: forget the gathered idle time
void tick();     // cheap; runs the tick hook when 20 ms have passed since it last ran

} // namespace host
