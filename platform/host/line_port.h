// The host side of one emulated serial port: what a chip model talks to instead of a host line.
// It owns the pacing that the program's polling needs on a host: transmitted bytes gathered and
// sent when the program starts to wait, a quiet line asked again only after a sleep or now and
// then, a line nobody reads given up after a second of machine time, each empty status read
// charged as a fixed time of the machine, and what the host's sleeps wake for.
#pragma once

#include "platform/host/clock.h"
#include "platform/host/serial_line.h"
#include "platform/host/wait.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace host {

class LinePort {
  public:
    // Takes the line over; null: nothing plugged in (nothing arrives, what is sent is lost).
    // `idle_poll_us`: the machine time one empty status read stands for. `clock`: what the port
    // times the line by; the waits' clock, since the port times their sleeps.
    LinePort(std::unique_ptr<SerialLine> line, int64_t idle_poll_us, Clock &clock = wait_clock());
    ~LinePort(); // hands gathered bytes to the line first
    LinePort(const LinePort &) = delete;
    LinePort &operator=(const LinePort &) = delete;

    // Receiving. Ask only while the chip's receive register is free and listens to the line.
    // A received byte waits. The common case, a quiet line not asked again yet, is inline: a
    // program polls the chip hundreds of times a packet.
    bool can_take() {
        if (rx_held_) return true;
        if (line_ && rx_quiet_ && !rx_wake_ && ++rx_quiet_polls_ < RX_RECHECK_POLLS) {
            rx_wanted_ = true; // the chip waits for a byte: the next sleep wakes for one
            return false;
        }
        return look_at_line();
    }
    // That byte and its LINE_* errors; after can_take(). Inline: once per byte received.
    uint8_t take(uint8_t *errors) {
        *errors = rx_errors_;
        uint8_t byte = rx_byte_;
        if (rx_run_at_ < rx_run_len_) { // the next of a run: as if read from the line now
            rx_byte_ = rx_run_[rx_run_at_++];
            rx_errors_ = 0;
        } else {
            rx_held_ = false;
            rx_run_at_ = rx_run_len_ = 0;
        }
        return byte;
    }
    // Sending.
    bool can_put() const { return !tx_blocked_ && tx_len_ < TX_CHUNK; } // transmitter ready
    bool all_sent() const { return tx_len_ == 0; }                      // transmitter empty
    // The program sends; without can_put() the byte may be lost.
    void put(uint8_t byte) {
        busy(); // the program is sending, not waiting
        if (burst_open_) close_burst();
        spoke_ = true;
        said_++;
        if (tx_len_ + 1 < TX_CHUNK) {
            tx_[tx_len_++] = byte;
            return;
        }
        put_at_chunk_end(byte);
    }
    void flush(); // hand the gathered bytes to the line now
    // Line settings, handed to the line when they change.
    void set_speed(uint32_t bps);
    void set_modem(bool dtr, bool rts);
    void set_break(bool on);
    // MODEM_* inputs as the line knows them; with nothing plugged in, those of a null-modem
    // cable to a peer that is up.
    uint8_t modem_status();
    // One read of the chip's status register; `found_byte`: it found a received byte.
    void status_read(bool found_byte) {
        if (found_byte && !tx_blocked_) { // a byte came: the program is busy, not waiting
            busy();
            return;
        }
        int64_t next = idle_us_ + idle_poll_us_;
        if (!found_byte && !tx_blocked_ && next != FLUSH_POLLS * idle_poll_us_ &&
            next < IDLE_BATCH_US) { // an empty read that hands nothing on yet
            idle_polls_++;
            idle_us_ = next;
            return;
        }
        status_read_counted(found_byte);
    }
    // The program moved a byte past the port (sent it, or looped it back): it is not waiting.
    void busy() {
        idle_us_ = 0;
        if (owes_host_ || ++busy_polls_ % BUSY_TICK_POLLS == 0) busy_host();
    }

    // Before each sleep (the host asks): the fd and events that should end it, or -1.
    int wait_source(short &events);
    void service();                                     // periodic work of the line (reconnects)
    uint64_t idle_polls() const { return idle_polls_; } // empty status reads so far

  private:
    // Transmitted bytes gathered before a write. Each write to a pseudo-terminal wakes its
    // reader's side in the kernel: a write per 256 bytes was a quarter of a sender's CPU at
    // 115200 bit/s. The program writes a burst far faster than the line takes it, so a larger
    // chunk holds no byte back for longer than a few polls.
    static constexpr size_t TX_CHUNK = 2048;
    // Idle time handed to the host at once: a fraction of a millisecond, so the time the program
    // gives up after (port_get's timeout) is never much shorter on the host's clock than on the
    // machine's. How long the host then sleeps is its own affair (wait.h). Each wait for a byte
    // costs this batch in empty polls before the host sleeps: 20 on the PC, where 125 polls (a
    // millisecond) were an eighth of a transfer's CPU at 115200 bit/s. No shorter than
    // FLUSH_POLLS polls.
    static constexpr int64_t IDLE_BATCH_US = 160;
    static constexpr int64_t FLUSH_POLLS = 4; // empty reads in a row: what was gathered goes out
    // A quiet line is asked again after each sleep, which wakes the moment a byte arrives and
    // comes after at most a batch of idle polls; between sleeps only seldom. At 115200 bit/s a
    // byte comes every 87 us, and a read of the line per 64 polls cost more than the byte's
    // handling.
    static constexpr unsigned RX_RECHECK_POLLS = 1024;
    // Busy polls between the host's periodic checks: at 115200 bit/s about every 20 ms, the
    // tick's own period; a clock read each 32 had cost a tenth of the receiving CPU.
    static constexpr unsigned BUSY_TICK_POLLS = 256;

    bool look_at_line();                       // can_take() beyond a quiet line's common case
    void put_at_chunk_end(uint8_t byte);       // put() when the gathered chunk is full or fills up
    void status_read_counted(bool found_byte); // a status read that changes more than counts
    void busy_host();                          // busy() when the host is owed or due a tick

    void retry_tx();
    // Bytes taken from the line; fresh: a new look; slept_us: the timed sleep just before it.
    void note_bytes(bool fresh, uint32_t count, int64_t slept_us);
    int64_t burst_sleep_us();      // a timed sleep through bytes still on the way, or 0
    int64_t long_burst_sleep_us(); // the same in a burst longer than the one before
    int64_t answer_sleep_us();     // a timed sleep until most of the peer's answer is in, or 0
    int64_t lead_ns() const;       // how much earlier such a sleep ends for the host's late timers
    void note_late();              // the first look after a timed sleep: how late it woke
    int64_t step_us(int64_t rest_ns, int64_t least_bytes, bool repeated) const; // one step of it
    // A burst that answers `said` bytes of this side answers a request like the last one's,
    // and the last burst was as long as the one before, which answered such a request too.
    bool repeats(uint32_t said) const { return said != 0 && said == last_said_ && last_repeated_; }
    bool burst_paced() const; // the current burst came at the line's pace
    void close_burst();       // this side speaks: the burst it heard is over

    std::unique_ptr<SerialLine> line_;
    Clock &clock_;
    int64_t idle_poll_us_;
    uint32_t tx_stall_polls_; // a second of status reads: nobody reads the line
    uint8_t tx_[TX_CHUNK];    // transmitted, not yet taken by the line
    size_t tx_len_ = 0;       // bytes in tx_
    bool tx_blocked_ = false; // the line refused bytes: the transmitter is not ready
    bool rx_held_ = false;    // rx_byte_ was taken from the line, not yet by the chip
    // A run of bytes the line gave at once (read_run), rx_byte_ the first of them not taken:
    // what the chip takes next, a byte at a time, without a call to the line for each.
    static constexpr int RX_RUN = 512;
    uint8_t rx_run_[RX_RUN];
    int rx_run_at_ = 0, rx_run_len_ = 0;
    uint8_t rx_byte_ = 0, rx_errors_ = 0;
    bool rx_quiet_ = false;  // the line had nothing when last asked
    bool rx_wake_ = false;   // a sleep happened since: ask the line again
    bool tx_wake_ = false;   // likewise for a blocked transmitter
    bool rx_wanted_ = false; // the chip asked for a byte since the last sleep
    unsigned rx_quiet_polls_ = 0, tx_blocked_polls_ = 0; // asks since the line was asked
    uint32_t tx_stalled_polls_ = 0; // status reads since a refusing line last took a byte
    uint32_t speed_ = 0;            // speed last handed to the line
    int modem_ = -1;                // DTR and RTS as last handed to the line
    bool break_ = false;            // the break last handed to the line
    int64_t idle_us_ = 0;           // idle polls not yet handed to the host
    bool owes_host_ = false;        // idle time was handed over since the last busy poll
    unsigned busy_polls_ = 0;       // busy polls, for the host's periodic work
    uint64_t idle_polls_ = 0;
    int wait_id_ = -1;
    // Bursts of received bytes at the line's speed, for the sleeps while one comes in (see
    // burst_sleep_us). A burst ends when this side sends or the line falls silent.
    int64_t byte_ns_ = 0;        // one byte's time on the line at speed_ (10 bits)
    uint32_t burst_bytes_ = 0;   // bytes of the current burst taken so far
    uint32_t burst_first_ = 0;   // of those, the ones the first look found
    uint32_t last_burst_ = 0;    // length of the burst before
    bool last_paced_ = false;    // that burst came at the line's pace
    bool burst_open_ = false;    // nothing was sent since the burst began
    int64_t burst_seen_ns_ = 0;  // when the burst was first seen
    int64_t burst_start_ns_ = 0; // when its first byte came, at the latest
    int64_t look_ns_ = 0;        // when the line was last found to have bytes
    int64_t sent_until_us_ = 0;  // when what this side wrote is all on the wire, at speed_
    // How long after this side's bytes were on the wire the peer's answer began, the shortest
    // of the last few answers that came at the line's pace (answer_sleep_us).
    static constexpr unsigned GAPS = 4;
    int64_t gap_ns_[GAPS] = {};
    unsigned gaps_ = 0;     // answers measured, up to GAPS (0: none, or the last unpaced)
    unsigned gap_next_ = 0; // where the next goes in gap_ns_
    // How late the host woke from the last few timed sleeps (microseconds past their end; 0:
    // on time), for lead_ns. A timed sleep does not wake for the bytes it sleeps through, so a
    // host that wakes late (a loaded or virtual machine: up to a millisecond) would make the
    // answer that late.
    static constexpr unsigned LATES = 16;
    int32_t late_us_[LATES] = {};
    unsigned late_next_ = 0;
    int64_t late_ns_ = 0;        // the second largest of late_us_, in nanoseconds
    int64_t timed_until_us_ = 0; // when the timed sleep being slept was to end; 0: none
    int64_t timed_us_ = 0;       // how long that sleep was to last
    // A timed sleep through an answer on its way found none of it: the request, or the answer's
    // start, was lost, or the peer is slow. Its bytes are then waited for as they come, and the
    // program's own time runs again (its timeout, and the request it sends again after it),
    // instead of sleeping on through an answer that may never come.
    bool answer_late_ = false;
    bool spoke_ = false;         // this side sent since the last burst began
    uint32_t said_ = 0;          // bytes it sent since then
    uint32_t burst_said_ = 0;    // bytes it sent before the current burst began
    uint32_t last_said_ = 0;     // the same for the burst before
    bool last_repeated_ = false; // that burst and its request were those before it again
    bool burst_answers_ = false; // the current burst began after this side sent
    int64_t burst_after_ns_ = 0; // when what this side sent before it was on the wire
};

} // namespace host
