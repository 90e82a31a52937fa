// Stand-ins for the PC machine around the PC layer: a video BIOS that records every call and
// keeps a visible cursor, the DOS keyboard and clock, and an 8250 whose register accesses are
// logged in a fixed text form ("out 3FB 80", "in 3FD").
#pragma once

#include "platform/bus/bus.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace pcfake {

struct BiosCall {
    uint8_t ah, al, bh, bl, ch, cl, dh, dl; // the registers as the layer passed them
};

struct Bios {
    std::vector<BiosCall> calls;
    uint8_t mode = 3, columns = 80, page = 0;
    bool has_mode = true; // false: 0Fh leaves AL as it was
    uint8_t cursor_row = 0, cursor_col = 0;
};
extern Bios bios;

std::vector<uint8_t> functions(); // AH of every call so far
void clear_calls();

extern std::deque<uint8_t> keys; // bytes that DOS function 07h returns

// A small 8250: divisor latch, IER, LCR, MCR, LSR and a one-byte receiver fed from rx.
class Uart : public bus::IoDevice {
  public:
    explicit Uart(uint16_t base, std::vector<std::string> *log) : base_(base), log_(log) {}
    uint8_t io_read(uint16_t offset) override;
    void io_write(uint16_t offset, uint8_t value) override;

    std::deque<uint16_t> rx; // bytes to arrive; | 0x100 framing error, | 0x200 overrun
    std::vector<uint8_t> tx; // bytes sent on the line
    int busy_reads = 0;      // LSR reads that still find the transmitter busy
    int lsr_reads = 0;       // every read of the line status register
    int forced_lsr = -1;     // 0..255: LSR reads return this value instead
    uint8_t rbr = 0, ier = 0, lcr = 0, mcr = 0, dll = 0, dlm = 0;
    uint8_t lsr = 0x60; // THR empty, transmitter empty

  private:
    void fill(); // load the receiver from rx when it is empty
    uint16_t base_;
    std::vector<std::string> *log_;
};

void reset(); // memory, bus, BIOS, keys and clock to a fresh state

} // namespace pcfake
