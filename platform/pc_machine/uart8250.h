// The PC's serial chip: an 8250 UART on the I/O bus, in front of a port of the host. It knows
// nothing of termios, sockets or the host's time: bytes come in through the port's can_take and
// take, go out through put, and the speed and the modem lines go to it as values. The chip is
// polled and raises no interrupts.
#pragma once

#include "platform/bus/bus.h"
#include "platform/host/line_port.h"

#include <cstdint>

namespace pc {

enum : uint8_t {  // register offsets from the base port
    UART_RBR = 0, // receive buffer (read) / transmit holding (write); divisor low with DLAB
    UART_IER = 1, // interrupt enable; divisor high with DLAB
    UART_IIR = 2, // interrupt identification (read)
    UART_LCR = 3, // line control
    UART_MCR = 4, // modem control
    UART_LSR = 5, // line status
    UART_MSR = 6, // modem status
    UART_SCR = 7, // scratch
};

enum : uint8_t {
    LSR_DR = 0x01,   // data ready
    LSR_OE = 0x02,   // overrun error
    LSR_PE = 0x04,   // parity error
    LSR_FE = 0x08,   // framing error
    LSR_BI = 0x10,   // break interrupt: a break arrived
    LSR_THRE = 0x20, // transmit holding register empty
    LSR_TEMT = 0x40, // transmitter empty
};

enum : uint8_t {
    LCR_SBRK = 0x40, // set break: the line is held at space
    LCR_DLAB = 0x80, // divisor latch access
};

enum : uint8_t {
    MCR_DTR = 0x01,  // data terminal ready
    MCR_RTS = 0x02,  // request to send
    MCR_OUT1 = 0x04, // output 1
    MCR_OUT2 = 0x08, // output 2
    MCR_LOOP = 0x10, // loopback
};

enum : uint8_t {
    MSR_CTS = 0x10, // clear to send
    MSR_DSR = 0x20, // data set ready
    MSR_RI = 0x40,  // ring indicator
    MSR_DCD = 0x80, // data carrier detect
};

struct Uart8250Regs {
    uint8_t rbr; // receive buffer register: the byte last received
    uint8_t thr; // transmit holding register: the byte last written
    uint8_t ier; // interrupt enable register (kept; no interrupt is raised)
    uint8_t lcr; // line control register
    uint8_t mcr; // modem control register
    uint8_t lsr; // line status register
    uint8_t msr; // modem status register
    uint8_t scr; // scratch register
    uint8_t dll; // divisor latch, low byte
    uint8_t dlm; // divisor latch, high byte
};

class Uart8250 final : public bus::IoDevice {
  public:
    // On a port of the host; the chip starts at 9600 bits per second, DTR and RTS off.
    explicit Uart8250(host::LinePort &port);

    uint8_t io_read(uint16_t offset) override;
    void io_write(uint16_t offset, uint8_t value) override;

    const Uart8250Regs &regs() const { return r_; }

  private:
    uint8_t read_lsr();
    void transmit(uint8_t byte);
    void receive(uint8_t byte, uint8_t errors);
    uint8_t transmitter_bits(uint8_t lsr) const; // lsr with THRE and TEMT from the port
    uint8_t line_msr(); // the modem status the line gives, outside loopback
    void update();

    Uart8250Regs r_;
    host::LinePort &port_;
};

} // namespace pc
