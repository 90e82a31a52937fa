// The host side of an emulated serial port. Timing: a status read that finds no byte is an idle
// poll and stands for a fixed time of the machine, which the host pays back by sleeping on the
// line; a read that finds a byte costs nothing. Transmitted bytes are gathered and handed to the
// line in chunks, and as soon as the program starts to wait (a few empty status reads).
#include "platform/host/line_port.h"

#include "platform/host/wait.h"

#include <algorithm>
#include <cstring>
#include <poll.h>
#include <vector>

namespace host {
namespace {

constexpr unsigned TX_RECHECK_POLLS = 64; // ask a refusing line again after this many reads
constexpr int64_t TX_STALL_US = 1000000;  // a line refusing this long has nobody reading it
// Sleeping through a burst (burst_sleep_us): the last byte of a burst as long as the one before
// is waited for as it comes, so that such a burst loses no time at its end; a burst later than
// its pace by this many bytes may be over; and a sleep lasts at most a step, the most a burst
// shorter than the one before can lose at its end (a file's last packets, once). The step is
// short while a single look has seen the burst (the end of a file is a short packet after long
// ones), longer once the burst has kept the line's pace over several looks.
constexpr uint32_t BURST_MARGIN = 1;
constexpr int64_t BURST_LATE_BYTES = 4;
constexpr int64_t BURST_SILENCE_NS = 100000000; // a burst ends after this long without a byte
constexpr int64_t BURST_STEP_NS = 14000000, BURST_STEP_MAX_BYTES = 160;
constexpr int64_t BURST_STEP_FIRST_BYTES = 16, BURST_STEP_PACED_BYTES = 48; // the least step
// After a long burst the step may be this share of its length instead: a burst of kilobytes (a
// windowed protocol's) then wakes the host a few dozen times, not hundreds, and one that ends
// earlier than the one before loses at most this share of it. A burst that answers what this
// side sent, when that was as long as what the burst before answered (a protocol's request sent
// again with the next position) and that burst and its request were the ones before them again,
// most likely repeats that length too: it is slept through in steps of a larger share, none
// longer than BURST_STEP_REPEAT_NS. A request of another length (one that asks again for
// damaged parts) may bring a shorter answer, and on a line that loses bytes the bursts seldom
// repeat to the byte: a quarter step then cost 1% of the rate at 1e-4 faults, and with bursts
// of 16 KiB a sixteenth (90 ms at 115200 bit/s) still 0.7%.
constexpr int64_t BURST_STEP_SHARE = 32, BURST_STEP_REPEAT_SHARE = 4;
// Each wake from such a sleep costs the host 60-70 us of CPU on a virtual machine: with steps
// of 180 ms a fast transfer's receiving side spent 0.1 s per MiB at 115200 bit/s, with 270 ms
// 0.085. A file's last burst, shorter than the ones it repeated, loses up to a step at its end.
constexpr int64_t BURST_STEP_REPEAT_NS = 270000000;
// A burst at the line's pace that has run past the one before has no known end: once it is this
// long, the host wakes every BURST_GROW_SHARE-th of what came so far (at least the first look's
// step, at most BURST_STEP_NS or BURST_STEP_MAX_BYTES), not for each byte, and loses at most
// that at its end. Shorter ones wait byte by byte. From 64 bytes on, the least step is 16 bytes
// (1.4 ms at 115200 bit/s): waiting byte by byte up to 256 had been two hundred wakes at the
// start of each such burst, a tenth of a fast transfer's receiving CPU.
constexpr uint32_t LONG_BURST_BYTES = 64;
constexpr int64_t BURST_GROW_SHARE = 16;
// A timed sleep ends earlier by at most this many bytes of the line's time (lead_ns).
constexpr int64_t LEAD_MAX_BYTES = 16;

// Every port alive, for the host's hooks: flush before each sleep, service while busy.
std::vector<LinePort *> &live_ports() {
    static auto *ports = new std::vector<LinePort *>; // outlives every port, also at exit
    return *ports;
}

void install_hooks() {
    static bool done = false;
    if (done) return;
    done = true;
    add_flush_hook([] {
        for (LinePort *port : live_ports())
            port->flush();
    });
    add_tick_hook([] {
        for (LinePort *port : live_ports())
            port->service();
    });
}

} // namespace

LinePort::LinePort(std::unique_ptr<SerialLine> line, int64_t idle_poll_us, Clock &clock)
    : line_(std::move(line)), clock_(clock), idle_poll_us_(idle_poll_us),
      tx_stall_polls_(uint32_t(TX_STALL_US / idle_poll_us)) {
    install_hooks();
    live_ports().push_back(this);
    wait_id_ = add_wait_source([this](short &events) { return wait_source(events); });
}

LinePort::~LinePort() {
    flush();
    remove_wait_source(wait_id_);
    auto &ports = live_ports();
    ports.erase(std::remove(ports.begin(), ports.end(), this), ports.end());
}

// A line that had nothing is asked again after the next sleep (which wakes when a byte arrives)
// or after many asks, so an empty poll seldom costs a system call. So is a line that had no more
// than it gave when last read.
bool LinePort::look_at_line() {
    if (!rx_held_ && line_) { // can_take() has ruled out a quiet line not due to be asked
        int64_t slept_us = 0; // a timed sleep through bytes on the way, just slept
        if (rx_wake_ && timed_until_us_ != 0) {
            slept_us = timed_us_;
            note_late();
        }
        bool fresh = rx_quiet_ || rx_wake_;
        rx_wake_ = false;
        rx_quiet_polls_ = 0;
        rx_errors_ = 0;
        int run = line_->read_run(rx_run_, RX_RUN);
        if (run > 0) { // the chip takes them one by one from rx_run_ (take)
            rx_byte_ = rx_run_[0];
            rx_run_at_ = 1;
            rx_run_len_ = run;
            rx_held_ = true;
        } else {
            rx_held_ = run == 0 && line_->read_byte(&rx_byte_, &rx_errors_);
        }
        if (rx_held_)
            note_bytes(fresh, run > 0 ? uint32_t(run) : 1, slept_us);
        else if (slept_us > 0 && !burst_open_)
            answer_late_ = true;
        rx_quiet_ = !rx_held_ || line_->drained();
    }
    rx_wanted_ = !rx_held_; // the chip waits for a byte: the next sleep wakes for one
    return rx_held_;
}

// The bytes of a burst came no later than the looks that found them: its first byte came at
// least (n - 1) byte times before the look that found the n-th. A clock read per look, not per
// byte. A look can come late (the host is busy): a burst ends only when this side sends or after
// a long silence, not when a look finds less than the line's pace would have brought. A timed
// sleep through a burst's bytes on the way is no silence, however long it lasted.
void LinePort::note_bytes(bool fresh, uint32_t count, int64_t slept_us) {
    answer_late_ = false;
    if (byte_ns_ == 0) return;
    if (fresh || !burst_open_) {
        int64_t now = clock_.now_us() * 1000;
        if (!burst_open_ || now - look_ns_ - slept_us * 1000 > BURST_SILENCE_NS) { // a new burst
            close_burst();
            burst_bytes_ = burst_first_ = 0;
            burst_open_ = true;
            burst_seen_ns_ = burst_start_ns_ = now;
            burst_answers_ = spoke_ && sent_until_us_ > 0;
            burst_said_ = said_;
            said_ = 0;
            burst_after_ns_ = sent_until_us_ * 1000;
            spoke_ = false;
            // The peer speaks: what this side sent before has reached it, however fast the line.
            if (sent_until_us_ > 0) sent_until_us_ = std::min(sent_until_us_, now / 1000);
        }
        look_ns_ = now;
    }
    burst_bytes_ += count;
    if (look_ns_ == burst_seen_ns_) burst_first_ = burst_bytes_;
    burst_start_ns_ = std::min(burst_start_ns_, look_ns_ - int64_t(burst_bytes_ - 1) * byte_ns_);
}

// The burst heard is over: its length and pace are what the next one is expected to repeat, and
// when an answer to this side began, what the next answer is expected to keep to.
void LinePort::close_burst() {
    bool open = burst_open_;
    burst_open_ = false;
    if (!open || burst_bytes_ == 0) return;
    last_repeated_ = burst_bytes_ == last_burst_ && burst_said_ == last_said_;
    last_burst_ = burst_bytes_;
    last_said_ = burst_said_;
    last_paced_ = burst_paced();
    if (!last_paced_ || !burst_answers_) {
        gaps_ = gap_next_ = 0;
        return;
    }
    gap_ns_[gap_next_] = std::max<int64_t>(burst_start_ns_ - burst_after_ns_, 0);
    gap_next_ = (gap_next_ + 1) % GAPS;
    gaps_ = std::min(gaps_ + 1, GAPS);
}

// Seen in more than one look, and no faster than about the line's pace.
bool LinePort::burst_paced() const {
    int64_t pace = int64_t(burst_bytes_ - burst_first_) * byte_ns_ * 3 / 4 - byte_ns_;
    return burst_bytes_ > burst_first_ && look_ns_ - burst_seen_ns_ >= pace;
}

// Bursts at the line's speed tend to repeat their length (a protocol's packets). While one comes
// in at its pace and is shorter than the one before, the rest of it is still on the way: the host
// need not wake for each byte but may sleep until the last but one is due, then take all that came
// at once (the program, asleep meanwhile, never finds a byte missing that the host holds). A burst
// faster than the line's pace (bytes written at once on a fast line), or behind it (it may be
// over) gives no such sleep, nor does one seen in a single look so far unless the one before
// came at the line's pace.
int64_t LinePort::burst_sleep_us() {
    if (!burst_open_ || byte_ns_ == 0) return 0;
    if (last_burst_ < burst_bytes_) return long_burst_sleep_us();
    if (last_burst_ <= burst_bytes_ + BURST_MARGIN) return 0; // its last bytes, as they come
    bool one_look = burst_bytes_ <= burst_first_;
    if (one_look ? !last_paced_ : !burst_paced()) return 0;
    int64_t now = clock_.now_us() * 1000;
    if (now - burst_start_ns_ > (int64_t(burst_bytes_) + BURST_LATE_BYTES) * byte_ns_) return 0;
    int64_t rest =
        burst_start_ns_ + int64_t(last_burst_ - BURST_MARGIN - 1) * byte_ns_ - now - lead_ns();
    return step_us(rest, one_look ? BURST_STEP_FIRST_BYTES : BURST_STEP_PACED_BYTES,
                   repeats(burst_said_));
}

// A burst longer than the one before, still at the line's pace: see LONG_BURST_BYTES.
int64_t LinePort::long_burst_sleep_us() {
    if (burst_bytes_ < LONG_BURST_BYTES || burst_bytes_ <= burst_first_ || !burst_paced()) return 0;
    int64_t now = clock_.now_us() * 1000;
    if (now - burst_start_ns_ > (int64_t(burst_bytes_) + BURST_LATE_BYTES) * byte_ns_) return 0;
    int64_t bytes = std::clamp(int64_t(burst_bytes_) / BURST_GROW_SHARE, BURST_STEP_FIRST_BYTES,
                               BURST_STEP_MAX_BYTES);
    int64_t step =
        std::min(bytes * byte_ns_, std::max(BURST_STEP_NS, BURST_STEP_FIRST_BYTES * byte_ns_));
    return std::max<int64_t>(step - lead_ns(), 0) / 1000;
}

// A timed sleep through bytes on the way ends when the last byte but one is due, so that the
// last is waited for as it comes. A host whose timers wake late (a loaded or virtual machine
// wakes up to a millisecond late now and then) would leave the last bytes, and so the answer,
// waiting that much longer: once the recent sleeps woke more than two bytes' time late (the
// second largest of the last LATES: one stray wake does not count), such a sleep ends earlier
// by that lateness less a byte's time, and the bytes after are waited for as they come. Up to
// two bytes' time a late wake costs the answer at most a byte's time, less than the wakes for
// each byte that an early end would cost.
int64_t LinePort::lead_ns() const {
    if (late_ns_ <= 2 * byte_ns_) return 0;
    return std::min(late_ns_ - byte_ns_, LEAD_MAX_BYTES * byte_ns_);
}

void LinePort::note_late() {
    int64_t late = clock_.now_us() - timed_until_us_;
    timed_until_us_ = 0;
    if (late < 0) return; // ended early: a key, another line
    late_us_[late_next_] = int32_t(std::min<int64_t>(late, INT32_MAX));
    late_next_ = (late_next_ + 1) % LATES;
    int32_t first = 0, second = 0;
    for (int32_t l : late_us_) {
        if (l > first) {
            second = first;
            first = l;
        } else if (l > second) {
            second = l;
        }
    }
    late_ns_ = int64_t(second) * 1000;
}

// The first of the equal steps that sleep `rest` off, none longer than the most a shorter burst
// may lose at its end (at least `least_bytes` of the line's time); 0 when less than a byte is left.
// `repeated`: the burst answers a request like the one before (BURST_STEP_REPEAT_SHARE).
int64_t LinePort::step_us(int64_t rest_ns, int64_t least_bytes, bool repeated) const {
    if (rest_ns < byte_ns_) return 0;
    int64_t step =
        std::clamp(BURST_STEP_NS, least_bytes * byte_ns_, BURST_STEP_MAX_BYTES * byte_ns_);
    step = std::max(step, int64_t(last_burst_) / BURST_STEP_SHARE * byte_ns_);
    if (repeated)
        step = std::max(step, std::min(int64_t(last_burst_) / BURST_STEP_REPEAT_SHARE * byte_ns_,
                                       BURST_STEP_REPEAT_NS));
    return rest_ns / ((rest_ns + step - 1) / step) / 1000;
}

// An answer to what this side sent cannot begin before that is on the wire. While the peer's
// answers come at the line's pace, repeat their length and begin about as long after as lately,
// the host need not wake for the first bytes of the next: it sleeps until its last but one is
// due, counted from the shortest of the recent delays, in steps as a burst's first look.
int64_t LinePort::answer_sleep_us() {
    if (answer_late_ || burst_open_ || gaps_ == 0 || !last_paced_ || last_burst_ < 3 ||
        byte_ns_ == 0 || sent_until_us_ == 0)
        return 0;
    int64_t gap = *std::min_element(gap_ns_, gap_ns_ + gaps_);
    int64_t now = clock_.now_us() * 1000;
    // Nothing answers before this side's bytes are out, unless the line is faster than its
    // speed: a long send (a burst of kilobytes) is left to the sleep that waits it out and
    // wakes for a byte (wait_source), not slept through in steps.
    if (sent_until_us_ * 1000 - now > BURST_STEP_NS) return 0;
    int64_t rest =
        sent_until_us_ * 1000 + gap + int64_t(last_burst_ - 2) * byte_ns_ - now - lead_ns();
    return step_us(rest, BURST_STEP_FIRST_BYTES, repeats(said_));
}

void LinePort::put_at_chunk_end(uint8_t byte) {
    if (tx_len_ == TX_CHUNK) flush();
    if (tx_len_ == TX_CHUNK) return; // written without waiting for the transmitter: lost
    tx_[tx_len_++] = byte;
    if (tx_len_ == TX_CHUNK) flush();
}

void LinePort::flush() {
    if (tx_len_ == 0) return;
    size_t n = line_ ? std::min(line_->write(tx_, tx_len_), tx_len_) : tx_len_;
    if (line_) line_->flush_output();
    if (n > 0) {
        tx_stalled_polls_ = 0;
        answer_late_ = false; // a new request: its answer is waited for afresh
        // The host took the bytes at once; the wire takes a byte time for each, after what is
        // still on it. A line faster than its speed (a cable) must not push that ever later:
        // the peer's answer brings it back to the present (note_bytes).
        if (byte_ns_ > 0)
            sent_until_us_ =
                std::max(sent_until_us_, clock_.now_us()) + int64_t(n) * byte_ns_ / 1000;
    }
    memmove(tx_, tx_ + n, tx_len_ - n);
    tx_len_ -= n;
    tx_blocked_ = tx_len_ > 0;
    tx_blocked_polls_ = 0;
}

void LinePort::set_speed(uint32_t bps) {
    if (bps == speed_) return;
    speed_ = bps;
    byte_ns_ = bps > 0 ? int64_t(10000000000) / bps : 0;
    if (line_) line_->set_speed(bps);
}

void LinePort::set_modem(bool dtr, bool rts) {
    int modem = (dtr ? 1 : 0) | (rts ? 2 : 0);
    if (modem == modem_) return;
    modem_ = modem;
    if (line_) line_->set_modem(dtr, rts);
}

void LinePort::set_break(bool on) {
    if (on == break_) return;
    break_ = on;
    if (line_) line_->set_break(on);
}

uint8_t LinePort::modem_status() {
    return line_ ? line_->modem_lines() : uint8_t(MODEM_ALL);
}

// An empty read is an idle poll, also when the transmitter is held up by a full host line.
void LinePort::status_read_counted(bool found_byte) {
    retry_tx();
    if (found_byte) {
        busy();
        return;
    }
    idle_polls_++;
    if ((idle_us_ += idle_poll_us_) == FLUSH_POLLS * idle_poll_us_) {
        // A few empty reads in a row: the program waits for an answer to what it sent, so
        // that goes out now, not at the sleep hundreds of reads later. Sending keeps this
        // from happening between bytes: every transmitted byte starts the count again.
        flush();
    } else if (idle_us_ >= IDLE_BATCH_US) {
        // Handed over in chunks of a few milliseconds: the host sleeps in such chunks anyway
        // (waking at once when a byte arrives), and a clock read per poll would cost more
        // than the poll itself.
        idle(idle_us_);
        idle_us_ = 0;
        owes_host_ = true;
    }
}

// After a poll that found work (busy()): the host's clock is read only when this port handed it
// idle time since, or now and then for the host's periodic work; a busy transfer polls hundreds
// of times per packet.
void LinePort::busy_host() {
    if (owes_host_) {
        owes_host_ = false;
        activity();
    } else {
        tick();
    }
}

void LinePort::retry_tx() {
    if (!tx_blocked_) return;
    // A wire takes every byte whether anyone listens or not. A host line that has refused
    // bytes for a second of machine time has nobody reading at its other end (a peer at its
    // menu): what waits is lost, as on a real line, instead of holding the program in its wait
    // for the transmitter, where no key can end it.
    if (++tx_stalled_polls_ >= tx_stall_polls_) {
        tx_len_ = 0;
        tx_blocked_ = false;
        tx_stalled_polls_ = 0;
        return;
    }
    if (!tx_wake_ && ++tx_blocked_polls_ < TX_RECHECK_POLLS) return;
    tx_wake_ = false;
    flush();
}

void LinePort::service() {
    if (line_) line_->service();
}

// Before each sleep: what to wake for. Reconnects and the look at a peer are the tick's (every
// 20 ms), not every sleep's: a listening cable would otherwise try accept() before each one. A byte
// is waited for only while the chip asks for one (the program polls it, its receive register is
// free). Otherwise a byte waiting on the line, which nobody takes now, would end every sleep at
// once: the program at its menu, say, with the other side still sending.
int LinePort::wait_source(short &events) {
    rx_wake_ = tx_wake_ = true;
    bool wants_byte = rx_wanted_;
    rx_wanted_ = false;
    timed_until_us_ = 0; // a timed sleep with no look at the line after it tells nothing
    events = 0;
    if (!line_) return -1;
    short line_events = 0;
    int fd = line_->wait_fd(line_events);
    if (wants_byte) {
        int64_t burst_us = burst_open_ ? burst_sleep_us() : answer_sleep_us();
        if (burst_us > 0) {
            sleep_for(burst_us); // the bytes are on the way: no wake for each
            timed_until_us_ = clock_.now_us() + burst_us;
            timed_us_ = burst_us;
        } else
            events |= line_events & POLLIN;
        // The answer to what this side sent cannot come before it is sent. A real program
        // spends that time waiting for its transmitter, not in the polls that count its
        // timeout: the host sleeps it through without charging the machine for it.
        if (sent_until_us_ > 0 && sent_until_us_ > clock_.now_us()) stretch_until(sent_until_us_);
    }
    events |= line_events & POLLOUT; // a connection under way
    if (tx_len_ > 0) events |= POLLOUT;
    return events ? fd : -1;
}

} // namespace host
