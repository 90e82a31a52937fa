// The 8250 model: registers, the divisor latch, loopback and the line status bits. The receive
// register takes a byte from the port only while it is empty, so nothing is lost however slowly
// the program reads. What a status read costs in time, and when sent bytes leave, is the port's.
#include "platform/pc_machine/uart8250.h"

#include <cstring>

namespace pc {
namespace {

constexpr uint32_t UART_CLOCK = 115200; // 1.8432 MHz / 16

} // namespace

Uart8250::Uart8250(host::LinePort &port) : port_(port) {
    memset(&r_, 0, sizeof r_);
    r_.dll = 12; // 9600 until the program sets a speed
    update();
}

// The line status once a byte came with LINE_* errors: data ready, and an overrun when the byte
// before had not been read.
static uint8_t received_status(uint8_t lsr, uint8_t errors) {
    if (lsr & LSR_DR) lsr |= LSR_OE; // the byte not read yet is lost
    lsr |= LSR_DR;
    if (errors & host::LINE_OVERRUN) lsr |= LSR_OE;
    if (errors & host::LINE_PARITY) lsr |= LSR_PE;
    if (errors & host::LINE_FRAMING) lsr |= LSR_FE;
    if (errors & host::LINE_BREAK) lsr |= LSR_BI;
    return lsr;
}

void Uart8250::receive(uint8_t byte, uint8_t errors) {
    r_.rbr = byte;
    r_.lsr = received_status(r_.lsr, errors);
}

inline uint8_t Uart8250::transmitter_bits(uint8_t lsr) const {
    lsr &= uint8_t(~(LSR_THRE | LSR_TEMT));
    if (port_.can_put()) lsr |= LSR_THRE;
    if (port_.all_sent()) lsr |= LSR_TEMT;
    return lsr;
}

// Reading the line status clears its error bits. The status is worked on in a local, stored
// once: a store through the register block after each step would make every next step wait.
inline uint8_t Uart8250::read_lsr() {
    uint8_t lsr = r_.lsr;
    if (!(lsr & LSR_DR) && !(r_.mcr & MCR_LOOP) && port_.can_take()) {
        uint8_t errors;
        r_.rbr = port_.take(&errors);
        lsr = received_status(lsr, errors);
    }
    port_.status_read(lsr & LSR_DR);
    lsr = transmitter_bits(lsr);
    r_.lsr = uint8_t(lsr & ~(LSR_OE | LSR_PE | LSR_FE | LSR_BI));
    return lsr;
}

// The status and the received byte first: a program polls them for every byte it receives.
uint8_t Uart8250::io_read(uint16_t offset) {
    bool dlab = r_.lcr & LCR_DLAB;
    if (offset == UART_LSR) return read_lsr();
    if (offset == UART_RBR && !dlab) {
        r_.lsr &= uint8_t(~LSR_DR);
        return r_.rbr;
    }
    switch (offset) {
    case UART_RBR: return r_.dll;
    case UART_IER: return dlab ? r_.dlm : r_.ier;
    case UART_IIR: return 0x01; // no interrupt pending: none is ever raised
    case UART_LCR: return r_.lcr;
    case UART_MCR: return r_.mcr;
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
        if (!dlab) {
            transmit(value); // nothing derived changes: the transmitter bits are read with LSR
            return;
        }
        r_.dll = value;
        break;
    case UART_IER:
        if (dlab)
            r_.dlm = value;
        else
            r_.ier = value & 0x0F;
        break;
    case UART_LCR: r_.lcr = value; break;
    case UART_MCR:
        if ((value & MCR_LOOP) && !(r_.mcr & MCR_LOOP)) port_.flush(); // sent before the switch
        r_.mcr = value & 0x1F;
        break;
    case UART_SCR: r_.scr = value; break;
    default: break; // IIR has no FIFO control on the 8250; LSR and MSR are read-only
    }
    update();
}

void Uart8250::transmit(uint8_t byte) {
    r_.thr = byte;
    if (r_.mcr & MCR_LOOP) {
        port_.busy();
        receive(byte, 0); // the loop ends at the receiver; nothing reaches the line
        return;
    }
    port_.put(byte);
}

// Derived state, after every change: transmitter bits, modem status, and the line settings.
void Uart8250::update() {
    bool loop = r_.mcr & MCR_LOOP;
    r_.lsr = transmitter_bits(r_.lsr);
    if (loop) // the modem control outputs come back as the modem status inputs
        r_.msr = uint8_t((r_.mcr & MCR_RTS ? MSR_CTS : 0) | (r_.mcr & MCR_DTR ? MSR_DSR : 0) |
                         (r_.mcr & MCR_OUT1 ? MSR_RI : 0) | (r_.mcr & MCR_OUT2 ? MSR_DCD : 0));
    else
        r_.msr = line_msr();
    // Loopback holds the modem control outputs and the break off.
    port_.set_modem(!loop && (r_.mcr & MCR_DTR), !loop && (r_.mcr & MCR_RTS));
    port_.set_break(!loop && (r_.lcr & LCR_SBRK));
    // The speed goes out once the divisor is complete, when the latch is closed. Divisor 0
    // gives no usable rate on the chip: the line keeps its speed.
    uint16_t divisor = uint16_t(r_.dlm << 8 | r_.dll);
    if (!(r_.lcr & LCR_DLAB) && divisor != 0) port_.set_speed(UART_CLOCK / divisor);
}

uint8_t Uart8250::line_msr() {
    uint8_t in = port_.modem_status();
    return uint8_t((in & host::MODEM_CTS ? MSR_CTS : 0) | (in & host::MODEM_DSR ? MSR_DSR : 0) |
                   (in & host::MODEM_RI ? MSR_RI : 0) | (in & host::MODEM_DCD ? MSR_DCD : 0));
}

} // namespace pc
