// The 8250 model. Timing: a status read that finds no byte is an idle poll and stands for 8 µs
// of the PC, which the host pays back by sleeping on the line; a read that finds a byte costs
// nothing. The receive register takes a byte from the line only while it is empty, so nothing
// is lost however slowly the program reads. Transmitted bytes are gathered and handed to the
// line in chunks, and as soon as the program starts to wait (a few empty status reads).
#include "platform/pc_machine/uart8250.h"

#include "platform/host/wait.h"

#include <algorithm>
#include <cstring>
#include <poll.h>
#include <vector>

namespace pc {
namespace {

constexpr int64_t IDLE_POLL_US = 8;     // one empty status read of the PC
constexpr int64_t IDLE_BATCH_US = 4000; // idle time handed to the host at once
constexpr int64_t FLUSH_IDLE_US = 32;   // 4 empty reads: what was gathered goes out
constexpr unsigned RECHECK_POLLS = 64;  // ask a full line again after this many polls
// A quiet line is asked again after each sleep, which wakes the moment a byte arrives and comes
// after at most a batch of idle polls; between sleeps only seldom. At 115200 bit/s a byte comes
// every 87 us, and a read of the line per 64 polls cost more than the byte's handling.
constexpr unsigned RX_RECHECK_POLLS = 1024;
constexpr unsigned BUSY_TICK_POLLS = 32;    // busy polls between the host's periodic checks
constexpr unsigned TX_STALL_POLLS = 125000; // a second of status reads: nobody reads the line
constexpr uint32_t UART_CLOCK = 115200;     // 1.8432 MHz / 16

// Every chip alive, for the host's hooks: flush before each sleep, service while busy.
std::vector<Uart8250 *> &live_chips() {
    static auto *chips = new std::vector<Uart8250 *>; // outlives every chip, also at exit
    return *chips;
}

void install_hooks() {
    static bool done = false;
    if (done) return;
    done = true;
    host::set_flush_hook([] {
        for (Uart8250 *chip : live_chips())
            chip->flush();
    });
    host::set_tick_hook([] {
        for (Uart8250 *chip : live_chips())
            chip->service();
    });
}

} // namespace

Uart8250::Uart8250(std::unique_ptr<host::SerialLine> line) : line_(std::move(line)) {
    memset(&r_, 0, sizeof r_);
    r_.dll = 12; // 9600 until the program sets a speed
    r_.lsr = LSR_THRE | LSR_TEMT;
    install_hooks();
    live_chips().push_back(this);
    wait_id_ = host::add_wait_source([this](short &events) { return wait_source(events); });
    update();
}

Uart8250::~Uart8250() {
    flush();
    host::remove_wait_source(wait_id_);
    auto &chips = live_chips();
    chips.erase(std::remove(chips.begin(), chips.end(), this), chips.end());
}

uint8_t Uart8250::io_read(uint16_t offset) {
    bool dlab = r_.lcr & LCR_DLAB;
    switch (offset) {
    case UART_RBR:
        if (dlab) return r_.dll;
        r_.lsr &= uint8_t(~LSR_DR);
        return r_.rbr;
    case UART_IER: return dlab ? r_.dlm : r_.ier;
    case UART_IIR: return 0x01; // no interrupt pending: none is ever raised
    case UART_LCR: return r_.lcr;
    case UART_MCR: return r_.mcr;
    case UART_LSR: return read_lsr();
    case UART_MSR:
        if (!(r_.mcr & MCR_LOOP)) r_.msr = line_msr(); // the peer's lines change by themselves
        return r_.msr;
    case UART_SCR: return r_.scr;
    default: return 0xFF;
    }
}

void Uart8250::io_write(uint16_t offset, uint8_t value) {
    bool dlab = r_.lcr & LCR_DLAB;
    switch (offset) {
    case UART_RBR:
        if (dlab)
            r_.dll = value;
        else
            transmit(value);
        break;
    case UART_IER:
        if (dlab)
            r_.dlm = value;
        else
            r_.ier = value & 0x0F;
        break;
    case UART_LCR: r_.lcr = value; break;
    case UART_MCR:
        if ((value & MCR_LOOP) && !(r_.mcr & MCR_LOOP)) flush(); // sent before the switch
        r_.mcr = value & 0x1F;
        break;
    case UART_SCR: r_.scr = value; break;
    default: break; // IIR has no FIFO control on the 8250; LSR and MSR are read-only
    }
    update();
}

void Uart8250::flush() {
    if (tx_len_ == 0) return;
    size_t n = line_->write(tx_, tx_len_);
    n = std::min(n, tx_len_);
    if (n > 0) tx_stalled_polls_ = 0;
    memmove(tx_, tx_ + n, tx_len_ - n);
    tx_len_ -= n;
    tx_blocked_ = tx_len_ > 0;
    tx_blocked_polls_ = 0;
    update();
}

void Uart8250::service() {
    line_->service();
}

// Reading the line status clears its error bits. An empty read is an idle poll, also when the
// transmitter is held up by a full host line.
uint8_t Uart8250::read_lsr() {
    polled_ = true;
    pull();
    retry_tx();
    uint8_t value = r_.lsr;
    r_.lsr &= uint8_t(~(LSR_OE | LSR_PE | LSR_FE | LSR_BI));
    if (value & LSR_DR) {
        busy();
    } else if ((idle_us_ += IDLE_POLL_US) == FLUSH_IDLE_US) {
        // A few empty reads in a row: the program waits for an answer to what it sent, so
        // that goes out now, not at the sleep hundreds of reads later. Sending keeps this
        // from happening between bytes: every transmitted byte starts the count again.
        flush();
    } else if (idle_us_ >= IDLE_BATCH_US) {
        // Handed over in chunks of a few milliseconds: the host sleeps in such chunks anyway
        // (waking at once when a byte arrives), and a clock read per poll would cost more
        // than the poll itself.
        host::idle(idle_us_);
        idle_us_ = 0;
        owes_host_ = true;
    }
    return value;
}

void Uart8250::transmit(uint8_t byte) {
    r_.thr = byte;
    busy(); // the program is sending, not waiting
    if (r_.mcr & MCR_LOOP) {
        receive(byte, 0); // the loop ends at the receiver; nothing reaches the line
        return;
    }
    if (tx_len_ == TX_CHUNK) flush();
    if (tx_len_ == TX_CHUNK) return; // written without waiting for THRE: the byte is lost
    tx_[tx_len_++] = byte;
    if (tx_len_ == TX_CHUNK) flush();
}

// A poll that found work (a byte to read, one to send): idle time is forgotten. The host's
// clock is read only when this chip handed it idle time since, or now and then for the
// host's periodic work; a busy transfer does this hundreds of times per packet.
void Uart8250::busy() {
    idle_us_ = 0;
    if (owes_host_) {
        owes_host_ = false;
        host::activity();
    } else if (++busy_polls_ % BUSY_TICK_POLLS == 0) {
        host::tick();
    }
}

void Uart8250::receive(uint8_t byte, uint8_t errors) {
    if (r_.lsr & LSR_DR) r_.lsr |= LSR_OE; // the byte not read yet is lost
    r_.rbr = byte;
    r_.lsr |= LSR_DR;
    if (errors & host::LINE_OVERRUN) r_.lsr |= LSR_OE;
    if (errors & host::LINE_PARITY) r_.lsr |= LSR_PE;
    if (errors & host::LINE_FRAMING) r_.lsr |= LSR_FE;
    if (errors & host::LINE_BREAK) r_.lsr |= LSR_BI;
}

// Take the next byte from the line while the receive register is free. A line that had
// nothing is asked again after the next sleep (which wakes when a byte arrives) or after a few
// polls, so an empty poll seldom costs a system call.
void Uart8250::pull() {
    if ((r_.lsr & LSR_DR) || (r_.mcr & MCR_LOOP)) return;
    if (rx_quiet_ && !rx_wake_ && ++rx_quiet_polls_ < RX_RECHECK_POLLS) return;
    rx_wake_ = false;
    rx_quiet_polls_ = 0;
    uint8_t byte, errors = 0;
    rx_quiet_ = !line_->read_byte(&byte, &errors);
    if (!rx_quiet_) receive(byte, errors);
}

void Uart8250::retry_tx() {
    if (!tx_blocked_) return;
    // A wire takes every byte whether anyone listens or not. A host line that has refused
    // bytes for a second of the PC's time has nobody reading at its other end (a peer at its
    // menu): what waits is lost, as on a real line, instead of holding the program in its wait
    // for the transmitter, where no key can end it.
    if (++tx_stalled_polls_ >= TX_STALL_POLLS) {
        tx_len_ = 0;
        tx_blocked_ = false;
        tx_stalled_polls_ = 0;
        update();
        return;
    }
    if (!tx_wake_ && ++tx_blocked_polls_ < RECHECK_POLLS) return;
    tx_wake_ = false;
    flush();
}

// Derived state, after every change: transmitter bits, modem status, and the line settings.
void Uart8250::update() {
    bool loop = r_.mcr & MCR_LOOP;
    r_.lsr &= uint8_t(~(LSR_THRE | LSR_TEMT));
    if (!tx_blocked_ && tx_len_ < TX_CHUNK) r_.lsr |= LSR_THRE;
    if (tx_len_ == 0) r_.lsr |= LSR_TEMT;
    if (loop) // the modem control outputs come back as the modem status inputs
        r_.msr = uint8_t((r_.mcr & MCR_RTS ? MSR_CTS : 0) | (r_.mcr & MCR_DTR ? MSR_DSR : 0) |
                         (r_.mcr & MCR_OUT1 ? MSR_RI : 0) | (r_.mcr & MCR_OUT2 ? MSR_DCD : 0));
    else
        r_.msr = line_msr();

    int modem = loop ? 0 : r_.mcr & (MCR_DTR | MCR_RTS); // loopback holds the outputs off
    if (modem != modem_) {
        modem_ = modem;
        line_->set_modem(modem & MCR_DTR, modem & MCR_RTS);
    }
    bool brk = !loop && (r_.lcr & LCR_SBRK);
    if (brk != break_) line_->set_break(break_ = brk);
    // The speed goes out once the divisor is complete, when the latch is closed. Divisor 0
    // gives no usable rate on the chip: the line keeps its speed.
    uint16_t divisor = uint16_t(r_.dlm << 8 | r_.dll);
    if (!(r_.lcr & LCR_DLAB) && divisor != 0 && divisor != speed_divisor_) {
        speed_divisor_ = divisor;
        line_->set_speed(UART_CLOCK / divisor);
    }
}

uint8_t Uart8250::line_msr() {
    uint8_t lines = line_->modem_lines();
    return uint8_t((lines & host::MODEM_CTS ? MSR_CTS : 0) |
                   (lines & host::MODEM_DSR ? MSR_DSR : 0) |
                   (lines & host::MODEM_DCD ? MSR_DCD : 0));
}

// Before each sleep: what to wake for. A byte is waited for only while the program is polling
// this chip (it read the line status since the last sleep) and the receive register is free.
// Otherwise a byte waiting on the line, which nobody takes now, would end every sleep at once:
// the program at its menu, say, with the other side still sending.
int Uart8250::wait_source(short &events) {
    line_->service();
    rx_wake_ = tx_wake_ = true;
    bool wants_byte = polled_ && !(r_.lsr & LSR_DR) && !(r_.mcr & MCR_LOOP);
    polled_ = false;
    short line_events = 0;
    int fd = line_->wait_fd(line_events);
    events = 0;
    if (wants_byte) events |= line_events & POLLIN;
    events |= line_events & POLLOUT; // a connection under way
    if (tx_len_ > 0) events |= POLLOUT;
    return events ? fd : -1;
}

} // namespace pc
