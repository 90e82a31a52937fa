// The terminal machine's serial chip: four byte-wide registers (data, status, mode, command), a
// one-byte receive register fed from a host line, local loopback and line error flags. The chip
// knows no termios or sockets: speed and modem lines go to the line as values.
#pragma once

#include "platform/bus/bus.h"
#include "platform/host/serial_line.h"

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
    // Called for each status read that finds no byte, and when the program moves data.
    struct Hooks {
        void (*idle_poll)() = nullptr;
        void (*activity)() = nullptr;
    };

    SerialChip() = default;
    void attach(host::SerialLine *line, Hooks hooks); // null line: nothing plugged in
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
    void take_from_line();
    void receive(uint8_t byte, uint8_t errors);
    void transmit(uint8_t byte);
    void update_line(); // speed and modem lines after a mode or command write
    bool loopback() const { return (cr & CR_MODE) == CR_LOOP; }
    bool line_takes_bytes(); // the line takes a byte now, or has nobody reading it

    // Status reads (50 us of machine time each) that a refusing line holds the transmitter.
    static constexpr uint32_t TX_STALL_POLLS = 20000;

    host::SerialLine *line_ = nullptr;
    Hooks hooks_;
    uint32_t line_speed_ = 0;       // last speed handed to the line
    bool lines_up_ = false;         // last DTR / RTS handed to the line
    bool modem_set_ = false;        // whether DTR / RTS were handed over at all
    uint32_t tx_refused_polls_ = 0; // status reads in a row that found the line refusing
};

// The shared control port: a latch that keeps what is written to it.
class Latch : public bus::IoDevice {
  public:
    uint8_t io_read(uint16_t) override { return value; }
    void io_write(uint16_t, uint8_t v) override { value = v; }
    uint8_t value = 0;
};

} // namespace term
