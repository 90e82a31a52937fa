// The 8250 model at register level, behind a scripted line. Each case is a script of port
// operations and the events it must give, in a fixed text form:
//   out 3FB 80      write a port           in 3FD       read a port: "3FD=61"
//   feed 41 fe      the line delivers a byte (with fe / pe / oe / brk: a line error, a break)
//   full / room     the line stops / starts taking bytes
//   lines cts dcd   the peer's modem lines as the line gives them ("lines -": all down)
//   flush           what the host's port does before a sleep
// Events: "3FD=61" (a read), "speed 12800", "modem dtr rts" / "modem -", "break on" / "break
// off", "line 41".
#include "layer/machine.h"
#include "platform/bus/bus.h"
#include "platform/host/wait.h"
#include "platform/pc_machine/uart8250.h"
#include "tests/platform/host/sim_clock.h"
#include "tests/support/script_line.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <deque>
#include <sstream>
#include <utility>
#include <vector>

namespace {

using support::ScriptLine;

struct Case {
    const char *name;
    const char *script;
    const char *events;
};

const Case cases[] = {
    {"divisor 9 is 12800", "out 3FB 80; out 3F8 09; out 3F9 00; out 3FB 03", "speed 12800"},
    {"divisor 1 is 115200", "out 3FB 80; out 3F8 01; out 3F9 00; out 3FB 03", "speed 115200"},
    {"divisor 12 is the speed already set", "out 3FB 80; out 3F8 0C; out 3F9 00; out 3FB 03", ""},
    {"high divisor byte counts", "out 3FB 80; out 3F8 80; out 3F9 01; out 3FB 03", "speed 300"},
    {"divisor 0 keeps the speed", "out 3FB 80; out 3F8 00; out 3F9 00; out 3FB 03", ""},
    {"speed goes out when the latch closes", "out 3FB 80; out 3F8 06; in 3FB; out 3FB 03",
     "3FB=80; speed 19200"},
    {"latch reads back", "out 3FB 80; out 3F8 09; out 3F9 00; in 3F8; in 3F9; out 3FB 03",
     "3F8=09; 3F9=00; speed 12800"},
    {"latch writes send nothing", "out 3FB 80; out 3F8 30; out 3FB 03; flush", "speed 2400"},
    {"DTR and RTS go to the line", "out 3FC 03; out 3FC 01; out 3FC 00",
     "modem dtr rts; modem dtr; modem -"},
    {"loopback holds DTR and RTS off", "out 3FC 03; out 3FC 10; out 3FC 03",
     "modem dtr rts; modem -; modem dtr rts"},
    {"loopback returns the byte", "out 3FC 10; out 3F8 41; in 3FD; in 3F8; in 3FD; flush",
     "3FD=61; 3F8=41; 3FD=60"},
    {"loopback overrun", "out 3FC 10; out 3F8 41; out 3F8 42; in 3FD; in 3FD; in 3F8",
     "3FD=63; 3FD=61; 3F8=42"},
    {"loopback off sends to the line", "out 3FC 10; out 3FC 03; out 3F8 41; in 3FD; flush",
     "modem dtr rts; 3FD=20; line 41"},
    {"gathered bytes go out before loopback", "out 3F8 41; out 3FC 10; out 3F8 42; flush",
     "line 41"},
    {"line bytes wait during loopback", "feed 55; out 3FC 10; in 3FD; out 3FC 00; in 3FD; in 3F8",
     "3FD=60; 3FD=61; 3F8=55"},
    {"framing error seen once, then data ready", "feed 41 fe; in 3FD; in 3FD; in 3F8; in 3FD",
     "3FD=69; 3FD=61; 3F8=41; 3FD=60"},
    {"parity error", "feed 41 pe; in 3FD; in 3FD", "3FD=65; 3FD=61"},
    {"overrun reported by the device", "feed 41 oe; in 3FD; in 3FD", "3FD=63; 3FD=61"},
    {"one byte held, none lost", "feed 41; feed 42; in 3FD; in 3FD; in 3F8; in 3FD; in 3F8; in 3FD",
     "3FD=61; 3FD=61; 3F8=41; 3FD=61; 3F8=42; 3FD=60"},
    {"receive register keeps its byte", "feed 41; in 3FD; in 3F8; in 3F8; in 3FD",
     "3FD=61; 3F8=41; 3F8=41; 3FD=60"},
    {"THRE clear while the line is full", "full; out 3F8 41; flush; in 3FD; room; flush; in 3FD",
     "3FD=00; line 41; 3FD=60"},
    {"interrupt enable keeps 4 bits", "out 3F9 FF; in 3F9", "3F9=0F"},
    {"no interrupt pending", "out 3F9 0F; in 3FA", "3FA=01"},
    {"scratch register", "out 3FF 5A; in 3FF", "3FF=5A"},
    {"modem status in loopback", "out 3FC 1F; in 3FE", "3FE=F0"},
    {"modem status on the line", "out 3FC 03; in 3FE", "modem dtr rts; 3FE=B0"},
    {"modem status follows the peer", "lines cts; in 3FE; lines dsr dcd; in 3FE; lines -; in 3FE",
     "3FE=10; 3FE=A0; 3FE=00"},
    {"loopback hides the peer's lines", "lines -; out 3FC 13; in 3FE", "3FE=30"},
    {"break goes to the line", "out 3FB 43; in 3FB; out 3FB 03", "break on; 3FB=43; break off"},
    {"no break on the line in loopback", "out 3FC 10; out 3FB 43; out 3FB 03", ""},
    {"a break arrives", "feed 00 brk; in 3FD; in 3FD; in 3F8", "3FD=79; 3FD=61; 3F8=00"},
    {"presence test, wired", "in 3FB; out 3FB 80; in 3FB; out 3FB 00", "3FB=00; 3FB=80"},
    {"presence test, unwired", "in 2FB; out 2FB 7F; in 2FB; out 2FB FF", "2FB=FF; 2FB=FF"},
    {"unmapped ports", "in 3F0; in 2F8; in 0", "3F0=FF; 2F8=FF; 0=FF"},
};

class Uart8250Table : public ::testing::TestWithParam<Case> {};

std::string run(const char *script) {
    std::string log;
    auto owned = std::make_unique<ScriptLine>(&log);
    ScriptLine *line = owned.get();
    host::LinePort host_port(std::move(owned), 8);
    pc::Uart8250 chip(host_port);
    bus::map_io(0x3F8, 8, &chip);
    log.clear(); // the chip's own start-up settings are not part of the case
    std::istringstream ops(script);
    std::string op;
    while (std::getline(ops >> std::ws, op, ';')) {
        unsigned port = 0, value = 0;
        char kind[4] = "";
        if (sscanf(op.c_str(), "out %x %x", &port, &value) == 2) {
            io_out(uint16_t(port), uint8_t(value));
        } else if (sscanf(op.c_str(), "in %x", &port) == 1) {
            line->event("%X=%02X", port, io_in(uint16_t(port)));
        } else if (sscanf(op.c_str(), "feed %x %3s", &value, kind) >= 1) {
            std::string k = kind;
            uint8_t errors = k == "fe"    ? host::LINE_FRAMING
                             : k == "pe"  ? host::LINE_PARITY
                             : k == "oe"  ? host::LINE_OVERRUN
                             : k == "brk" ? host::LINE_BREAK | host::LINE_FRAMING
                                          : 0;
            line->incoming.push_back({uint8_t(value), errors});
        } else if (op.rfind("lines", 0) == 0) {
            line->lines = 0;
            if (op.find("cts") != std::string::npos) line->lines |= host::MODEM_CTS;
            if (op.find("dsr") != std::string::npos) line->lines |= host::MODEM_DSR;
            if (op.find("dcd") != std::string::npos) line->lines |= host::MODEM_DCD;
        } else if (op.rfind("full", 0) == 0) {
            line->full = true;
        } else if (op.rfind("room", 0) == 0) {
            line->full = false;
        } else if (op.rfind("flush", 0) == 0) {
            host_port.flush();
        } else {
            ADD_FAILURE() << "bad operation: " << op;
        }
    }
    bus::unmap_all();
    return log;
}

TEST_P(Uart8250Table, Events) {
    EXPECT_EQ(run(GetParam().script), GetParam().events) << GetParam().script;
}

INSTANTIATE_TEST_SUITE_P(Registers, Uart8250Table, ::testing::ValuesIn(cases),
                         [](const auto &info) {
                             std::string n;
                             for (const char *p = info.param.name; *p; p++)
                                 n += isalnum(uint8_t(*p)) ? *p : '_';
                             return n;
                         });

// The chip gathers what it sends, but a full chunk goes out without waiting for a sleep.
TEST(Uart8250, FullChunkGoesOutAtOnce) {
    std::string log;
    host::LinePort port(std::make_unique<ScriptLine>(&log), 8);
    pc::Uart8250 chip(port);
    log.clear();
    size_t sent = 0;
    for (int i = 0; i < 5000 && log.empty(); i++, sent++)
        chip.io_write(pc::UART_RBR, uint8_t(i));
    EXPECT_GT(sent, 1u);
    EXPECT_LE(sent, 4096u);
    EXPECT_EQ(log.rfind("line 00", 0), 0u);
}

// A line that refuses bytes for a second of status reads has nobody reading it: the
// transmitter goes ready and what waited is dropped, so port_put cannot hang; a line that is
// only slow for a moment loses nothing.
TEST(Uart8250, LineNobodyReadsFreesTheTransmitter) {
    std::string log;
    auto owned = std::make_unique<ScriptLine>(&log);
    ScriptLine *line = owned.get();
    host::LinePort port(std::move(owned), 8);
    pc::Uart8250 chip(port);
    chip.io_write(pc::UART_MCR, pc::MCR_DTR | pc::MCR_RTS);
    log.clear();
    line->full = true;
    chip.io_write(pc::UART_RBR, 0x41);
    port.flush();
    int reads = 0;
    while (!(chip.io_read(pc::UART_LSR) & pc::LSR_THRE) && reads < 200000)
        reads++;
    EXPECT_GE(reads, 100000); // about a second of the PC's time, not less
    EXPECT_LT(reads, 200000);
    line->full = false;
    chip.io_write(pc::UART_RBR, 0x42);
    port.flush();
    EXPECT_EQ(log, "line 42"); // 41 went out on a wire nobody listened to

    log.clear();
    line->full = true;
    chip.io_write(pc::UART_RBR, 0x43);
    port.flush();
    for (int i = 0; i < 1000; i++)
        chip.io_read(pc::UART_LSR);
    line->full = false;
    for (int i = 0; i < 100 && log.empty(); i++)
        chip.io_read(pc::UART_LSR);
    EXPECT_EQ(log, "line 43"); // briefly full: kept and sent
}

// What ends the host's sleeps. A byte is waited for only while the program polls the chip:
// a program at its menu must not be woken again and again by a byte nobody takes.
TEST(Uart8250, WakesForBytesOnlyWhileThePortIsPolled) {
    std::string log;
    auto owned = std::make_unique<ScriptLine>(&log);
    ScriptLine *line = owned.get();
    host::LinePort port(std::move(owned), 8);
    pc::Uart8250 chip(port);
    auto wake = [&] {
        short events = 0;
        int fd = port.wait_source(events);
        return fd < 0 ? std::string("none")
                      : std::to_string(fd) + (events & POLLIN ? " in" : "") +
                            (events & POLLOUT ? " out" : "");
    };
    EXPECT_EQ(wake(), "none"); // not polled yet
    chip.io_read(pc::UART_LSR);
    EXPECT_EQ(wake(), "42 in");
    EXPECT_EQ(wake(), "none"); // no poll since the last sleep
    line->incoming.push_back({0x41, 0});
    chip.io_read(pc::UART_LSR);
    EXPECT_EQ(wake(), "none"); // the byte waits in the receive register
    chip.io_read(pc::UART_RBR);
    chip.io_write(pc::UART_MCR, pc::MCR_LOOP);
    chip.io_read(pc::UART_LSR);
    EXPECT_EQ(wake(), "none"); // looped back: the line is not listened to
    chip.io_write(pc::UART_MCR, pc::MCR_DTR | pc::MCR_RTS);
    line->full = true;
    chip.io_write(pc::UART_RBR, 0x42);
    port.flush();
    EXPECT_EQ(wake(), "42 out"); // output waits for room, polled or not
    line->full = false;
    port.flush();
    EXPECT_EQ(wake(), "none");
}

// Divisor 96 (1200 bit/s, 8.3 ms a byte), 8N1, DTR and RTS up: as the program opens the port.
void open_at_1200(pc::Uart8250 &chip) {
    const std::pair<uint16_t, uint8_t> setup[] = {{pc::UART_LCR, pc::LCR_DLAB},
                                                  {pc::UART_RBR, 96},
                                                  {pc::UART_IER, 0},
                                                  {pc::UART_LCR, 3},
                                                  {pc::UART_MCR, pc::MCR_DTR | pc::MCR_RTS}};
    for (auto [reg, value] : setup)
        chip.io_write(reg, value);
}

// A chip at 1200 bit/s (8.3 ms a byte) on a scripted line and a simulated clock, for the sleeps
// through bytes on the way. wake(): the program polls, then the host prepares a sleep; does the
// line's byte end it? feed_and_take(n): n bytes come, at the line's pace unless told otherwise
// (the clock passes their time), and the program reads them all.
class PacedLine : public testing::Test {
  protected:
    PacedLine() {
        auto owned = std::make_unique<ScriptLine>(&log);
        line = owned.get();
        port = std::make_unique<host::LinePort>(std::move(owned), 8);
        chip = std::make_unique<pc::Uart8250>(*port);
        open_at_1200(*chip);
        log.clear();
    }

    const char *wake() {
        chip->io_read(pc::UART_LSR);
        short events = 0;
        int fd = port->wait_source(events);
        return fd >= 0 && (events & POLLIN) ? "byte" : "timed";
    }
    int feed_and_take(int n, bool paced = true) {
        clock.step(paced ? 8334 * n : 10); // unpaced: at once, a moment after the last look
        for (int i = 0; i < n; i++)
            line->incoming.push_back({uint8_t(i), 0});
        int taken = 0;
        while (chip->io_read(pc::UART_LSR) & pc::LSR_DR) {
            chip->io_read(pc::UART_RBR);
            taken++;
        }
        return taken;
    }
    void send(uint8_t byte) {
        chip->io_write(pc::UART_RBR, byte);
        port->flush();
    }

    testclock::SimClock clock; // the port's: made before it
    std::string log;
    ScriptLine *line = nullptr;
    std::unique_ptr<host::LinePort> port;
    std::unique_ptr<pc::Uart8250> chip;
};

// A burst at the line's pace, as long as the one before: the host sleeps through the bytes still
// on the way instead of waking for each, and waits for the last one as it comes. After such a
// sleep every byte that came meanwhile is there at the first status read. A burst that comes
// faster than the line's pace gives no such sleep.
TEST_F(PacedLine, SleepsThroughABurstLikeTheOneBefore) {
    EXPECT_EQ(feed_and_take(0), 0);
    EXPECT_STREQ(wake(), "byte");
    EXPECT_EQ(feed_and_take(10, false), 10); // in one look: not at the line's pace
    EXPECT_STREQ(wake(), "byte");
    send(0x06); // this side answers: the burst is over
    EXPECT_EQ(feed_and_take(1), 1);
    EXPECT_STREQ(wake(), "byte"); // one look cannot tell the pace
    EXPECT_EQ(feed_and_take(1), 1);
    EXPECT_STREQ(wake(), "timed"); // 8 of the 10 still on the way
    EXPECT_EQ(feed_and_take(4), 4);
    EXPECT_STREQ(wake(), "timed");
    EXPECT_EQ(feed_and_take(3), 3);
    EXPECT_STREQ(wake(), "byte"); // the last one
    EXPECT_EQ(feed_and_take(1), 1);
    EXPECT_STREQ(wake(), "byte"); // as long as the one before: nothing more is expected
    EXPECT_EQ(log, "line 06");

    send(0x06);
    EXPECT_EQ(feed_and_take(1), 1);
    EXPECT_STREQ(wake(), "timed"); // the burst before came at the line's pace: one look will do
    EXPECT_EQ(feed_and_take(6, false), 6); // faster than the line's pace
    EXPECT_STREQ(wake(), "byte");
}

// A burst at the line's pace longer than any before it (the first burst of kilobytes a windowed
// protocol sends) has no known end: its first bytes are waited for byte by byte, but once 64
// bytes have come the host sleeps in steps and wakes a few dozen times, not for every byte.
TEST_F(PacedLine, SleepsInStepsThroughABurstLongerThanAnyBefore) {
    EXPECT_EQ(feed_and_take(0), 0);
    wake();
    send(0x06);
    std::string wakes;
    for (int taken = 0; taken < 320; taken += 8) { // looks closer than a burst's silence
        EXPECT_EQ(feed_and_take(8), 8);
        wakes += wake()[0];
    }
    EXPECT_EQ(wakes, std::string(7, 'b') + std::string(33, 't'));
}

// A long burst as long as the one before, slept through in steps longer than the silence that
// ends a burst (at 1200 bit/s the least step is 16 bytes, 133 ms): the host's own sleeps are no
// silence, and the last byte is waited for as it comes, not slept past in a step.
TEST_F(PacedLine, SleepsThroughALongBurstInStepsAndWaitsForItsLastByte) {
    auto burst = [&](const std::vector<int> &looks) { // bytes found by each look, and the wakes
        send(0x06);
        std::string wakes;
        for (int n : looks) {
            EXPECT_EQ(feed_and_take(n), n);
            wakes += wake()[0];
        }
        return wakes;
    };
    EXPECT_EQ(feed_and_take(0), 0);
    wake();
    burst(std::vector<int>(40, 8)); // 320 bytes in looks closer than a silence
    std::vector<int> looks{2};
    looks.insert(looks.end(), 18, 17); // a look at the end of each step: 308 bytes
    looks.insert(looks.end(), {11, 1});
    EXPECT_EQ(burst(looks), std::string(19, 't') + "bb");
}

// A program that asks for bursts of 4000 bytes at 115200 bit/s (347 ms each), polling the chip
// as a real one does while the host sleeps as it would. A burst that answers a request as long as
// the one the burst before answered (the next request of a protocol), when that burst repeated
// the one before it too, most likely repeats its length again, and is slept through in longer
// steps than one after a single such burst or one that answers a request of another length,
// either of which may be a shorter burst.
TEST_F(PacedLine, SleepsLongerThroughTheAnswerToARequestLikeTheLast) {
    const std::pair<uint16_t, uint8_t> fast[] = {
        {pc::UART_LCR, pc::LCR_DLAB}, {pc::UART_RBR, 1}, {pc::UART_IER, 0}, {pc::UART_LCR, 3}};
    for (auto [reg, value] : fast)
        chip->io_write(reg, value);
    line->fd = -1;                   // no descriptor: every sleep lasts its whole time
    auto sleeps = [&](int request) { // the host's sleeps until the answer is all read
        for (int i = 0; i < request; i++)
            send(0x47);
        int64_t start = clock.now_us() + request * 87 + 1000; // after the request, and a gap
        int fed = 0, got = 0, count = 0;
        while (got < 4000) {
            int64_t now = clock.now_us();
            for (; fed < 4000 && start + (fed + 1) * 86806 / 1000 <= now; fed++)
                line->incoming.push_back({uint8_t(fed), 0});
            if (chip->io_read(pc::UART_LSR) & pc::LSR_DR) {
                chip->io_read(pc::UART_RBR);
                got++;
            }
            count += clock.now_us() != now;
        }
        return count;
    };
    sleeps(22);
    int once = sleeps(22);
    int like_the_last = sleeps(22);
    EXPECT_EQ(sleeps(22), like_the_last);
    EXPECT_LT(like_the_last * 2, once) << like_the_last << " against " << once;
    int other = sleeps(30);
    EXPECT_LT(like_the_last * 2, other) << like_the_last << " against " << other;
}

// The peer's answers to what this side sends, at the line's pace and of one length: the host
// need not wake for the first bytes of the next answer either, only once its last but one may
// have come. An answer faster than the line's pace ends that.
TEST_F(PacedLine, SleepsThroughTheFirstBytesOfAnAnswerLikeTheOnesBefore) {
    auto answer = [&] { // four bytes at the line's pace, seen in two looks, a sleep between
        EXPECT_EQ(feed_and_take(2), 2);
        wake();
        EXPECT_EQ(feed_and_take(2), 2);
    };
    send(0x16);
    EXPECT_STREQ(wake(), "byte"); // no answer heard yet
    answer();
    send(0x16);
    EXPECT_STREQ(wake(), "timed"); // the next answer's first bytes are on the way
    answer();
    send(0x16);
    EXPECT_STREQ(wake(), "timed");
    EXPECT_EQ(feed_and_take(4, false), 4); // this answer comes faster than the line's pace
    wake();
    send(0x16);
    EXPECT_STREQ(wake(), "byte");
}

// An answer that does not come when the ones before did (the request was lost on the line, or
// the peer is slow): once a timed sleep for it found none of its bytes, they are waited for as
// they come, and the program's own time runs (its timeout, after which it asks again) instead of
// the host sleeping on through all of the answer it expected.
TEST_F(PacedLine, WaitsForTheBytesOfAnAnswerThatIsLate) {
    auto answer = [&] { // forty bytes, a third of a second at 1200 bit/s, seen in five looks
        for (int look = 0; look < 5; look++) {
            if (look > 0) wake();
            EXPECT_EQ(feed_and_take(8), 8);
        }
    };
    send(0x16);
    wake();
    answer();
    send(0x16);
    EXPECT_STREQ(wake(), "timed");
    answer();
    send(0x16);
    EXPECT_STREQ(wake(), "timed"); // on its way, as the ones before
    clock.step(170000);            // that sleep is over, and nothing came
    EXPECT_EQ(feed_and_take(0), 0);
    EXPECT_STREQ(wake(), "byte");
    EXPECT_STREQ(wake(), "byte");
    answer(); // late, but it comes
    send(0x16);
    EXPECT_STREQ(wake(), "timed"); // the next is expected on time again
}

// A timed sleep through bytes on the way does not wake for them: on a host whose timers wake
// late, the bytes and the answer would wait that long. Once the host has woken more than two
// bytes' time late from such sleeps twice (one stray late wake does not count), they end earlier
// by that lateness less a byte's time, and the bytes after are waited for as they come. Bursts of
// ten bytes; here the host (the test) wakes 30 ms late, over three bytes' time at 1200 bit/s.
TEST_F(PacedLine, EndsTimedSleepsEarlierOnAHostThatWakesLate) {
    auto begin = [&] { // this side speaks, and two bytes of the answer come
        send(0x06);
        EXPECT_EQ(feed_and_take(1), 1);
        wake();
        EXPECT_EQ(feed_and_take(1), 1);
    };
    auto late = [&] { // the sleep through the other eight ends 30 ms after the ninth was due
        begin();
        EXPECT_STREQ(wake(), "timed");
        clock.step(8334 * 7 + 30000);
        EXPECT_EQ(feed_and_take(8, false), 8);
        wake();
    };
    auto burst = [&] { // how the program sleeps with 8, then 3 bytes on the way
        begin();
        std::string first = wake();
        clock.step(8334 * 9 / 2);
        EXPECT_EQ(feed_and_take(5, false), 5);
        std::string last = wake(); // the last but one due in 2.5 bytes' time
        EXPECT_EQ(feed_and_take(3), 3);
        wake();
        return first + " " + last;
    };
    EXPECT_EQ(feed_and_take(0), 0);
    wake();
    EXPECT_EQ(burst(), "byte byte"); // the first: its pace is not known yet
    EXPECT_EQ(burst(), "timed timed");
    late();
    EXPECT_EQ(burst(), "timed timed"); // one late wake
    late();
    EXPECT_EQ(burst(), "timed byte"); // two: 2.5 bytes' time is within the lateness
}

// The program's timeout counts status reads, and on a real machine it starts once the
// transmitter has taken the last byte. The host takes the bytes at once, so the time they take
// on the wire (10 bytes at 1200 bit/s: 83 ms) is slept through as the machine sending: the
// program polls hardly at all meanwhile, and port_get's 65,535 reads still stand for their full
// 0.52 s after it. On a simulated clock, which only the sleeps move on.
TEST(Uart8250, WaitsOutItsOwnBytesBeforeTheTimeoutCounts) {
    testclock::SimClock clock;
    std::string log;
    auto owned = std::make_unique<ScriptLine>(&log);
    ScriptLine *line = owned.get();
    int quiet[2]; // a descriptor that never has a byte: the sleeps run their time
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, quiet), 0);
    line->fd = quiet[0];
    {
        host::LinePort port(std::move(owned), 8);
        pc::Uart8250 chip(port);
        open_at_1200(chip);
        log.clear();
        host::activity();
        int64_t start = clock.now_us();
        for (int i = 0; i < 10; i++) {
            while (!(chip.io_read(pc::UART_LSR) & pc::LSR_THRE)) {
            }
            chip.io_write(pc::UART_RBR, uint8_t(0x30 + i));
        }
        int early = 0; // reads within the 83 ms the bytes take
        for (int n = 0; n < 65535; n++) {
            EXPECT_FALSE(chip.io_read(pc::UART_LSR) & pc::LSR_DR);
            if (clock.now_us() - start < 80000) early++;
        }
        int64_t took = clock.now_us() - start;
        EXPECT_LT(early, 1000); // without the wait: about 10,000
        EXPECT_GE(took, 83000 + 520000);
        EXPECT_EQ(log.substr(0, 7), "line 30"); // sent at the first empty reads
    }
    close(quiet[0]);
    close(quiet[1]);
}

} // namespace
