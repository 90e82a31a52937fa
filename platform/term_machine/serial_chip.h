// The terminal machine's serial chip: four byte-wide registers (data, status, mode, command), a
// one-byte receive register fed from a port of the host, local loopback and line error flags.
// The chip knows no termios, sockets or host time: speed and modem lines go to the port as
// values.
#pragma once

#include "platform/bus/bus.h"
#include "platform/host/line_port.h"

#include <cstdint>

namespace term {

enum : uint8_t {
    SR_TXRDY = 0x01, // transmitter ready for a byte
    SR_RXRDY = 0x02, // a received byte is waiting in the data register
    SR_OE = 0x10,    // overrun: a byte came while the last one was still unread
    SR_FE = 0x20,    // framing (or parity) error in the received byte

    CR_TXEN = 0x01,  // transmitter enabled
    CR_RXEN = 0x04,  // receiver enabled
    CR_RESET = 0x10, // reset the error flags
    CR_MODE = 0xC0,  // operating mode
    CR_LOOP = 0x80,  // operating mode: local loopback
    MR2_RATE = 0x0F, // mode register 2: rate code
};

// Line speed for each rate code of mode register 2.
extern const uint32_t rate_speeds[16];

class SerialChip : public bus::IoDevice {
  public:
    SerialChip() = default;
    void attach(host::LinePort *port); // the port behind the chip, until the next power-up
    uint8_t io_read(uint16_t offset) override;
    void io_write(uint16_t offset, uint8_t value) override;

    uint8_t rhr = 0;        // receive holding register
    uint8_t sr = 0;         // status: error flags (ready bits are computed at each read)
    uint8_t mr1 = 0;        // mode register 1: character format
    uint8_t mr2 = 0;        // mode register 2: clocks and rate code
    uint8_t cr = 0;         // command register
    bool rx_full = false;   // rhr holds a byte not yet read
    bool mr_second = false; // the next mode write goes to mode register 2

  private:
    uint8_t read_status();
    void receive(uint8_t byte, uint8_t errors);
    void transmit(uint8_t byte);
    void update_line(); // speed and modem lines after a mode or command write
    bool loopback() const { return (cr & CR_MODE) == CR_LOOP; }

    host::LinePort *port_ = nullptr;
};

// The shared control port: a latch that keeps what is written to it.
class Latch : public bus::IoDevice {
  public:
    uint8_t io_read(uint16_t) override { return value; }
    void io_write(uint16_t, uint8_t v) override { value = v; }
    uint8_t value = 0;
};

} // namespace term
