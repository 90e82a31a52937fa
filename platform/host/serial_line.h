// A serial line of the host, behind the emulated serial chips. The chip never knows termios or
// sockets: it hands bytes and line settings over as values.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace host {

enum : uint8_t { // per-byte line errors reported by a real device
    LINE_OVERRUN = 0x02,
    LINE_PARITY = 0x04,
    LINE_FRAMING = 0x08,
    LINE_BREAK = 0x10, // the byte stands for a break (it comes with LINE_FRAMING)
};

enum : uint8_t { // the peer's modem outputs as this end's inputs
    MODEM_CTS = 0x01,
    MODEM_DSR = 0x02,
    MODEM_DCD = 0x04,
    MODEM_RI = 0x08,                               // ring: no line here ever rings
    MODEM_ALL = MODEM_CTS | MODEM_DSR | MODEM_DCD, // a null-modem cable to a peer that is up
};

class SerialLine {
  public:
    virtual ~SerialLine() = default;
    // Take the next received byte without waiting: true with *byte and its error bits.
    virtual bool read_byte(uint8_t *byte, uint8_t *errors) = 0;
    // Take up to `max` received bytes without line errors at once, what the line already holds
    // or one read of the host brings; stops before a byte with errors. Returns how many; 0:
    // take the next with read_byte (a byte with errors, or a line that gives one at a time);
    // -1: the line had none.
    virtual int read_run(uint8_t *out, int max) {
        (void)out, (void)max;
        return 0;
    }
    // Nothing kept here and the host had no more when last asked: a read_byte now would most
    // likely be a system call that finds nothing. A line that cannot tell says false.
    virtual bool drained() const { return false; }
    // Hand bytes to the line without waiting; returns how many it took (0 while it is full or
    // unplugged and cannot take more; an unplugged line takes and drops them).
    virtual size_t write(const uint8_t *data, size_t n) = 0;
    virtual bool can_write() = 0;  // the line would take a byte now
    virtual void flush_output() {} // send what write() kept back (a line that frames its bytes)
    virtual void set_speed(uint32_t bps) { (void)bps; }
    virtual void set_modem(bool dtr, bool rts) { (void)dtr, (void)rts; }
    virtual void set_break(bool on) { (void)on; }
    // CTS, DSR and DCD as the line knows them; a line that carries no such news has them up,
    // as a null-modem cable to a peer that is on.
    virtual uint8_t modem_lines() { return MODEM_ALL; }
    virtual int wait_fd(short &events) = 0; // fd to sleep on, or -1
    virtual void service() {}               // periodic: reconnect, look for an unplugged device
};

// Open the line a wiring variable names ("TALLIVER_COM1", "cable:NAME", "/dev/ttyUSB0", ...).
// Returns null for `none`. On a malformed value or a device that refuses to open, returns null
// and sets error to one line naming the variable, the value and the reason.
std::unique_ptr<SerialLine> open_serial_line(const std::string &variable, const std::string &value,
                                             std::string &error, bool &absent);
// The same, with the error naming source (the option or variable the value came from) where it
// would name the variable; the line itself is still known by its variable.
std::unique_ptr<SerialLine> open_serial_line(const std::string &variable, const std::string &source,
                                             const std::string &value, std::string &error,
                                             bool &absent);

namespace serial {
// The line of `variable` is a device path whose device was not there at any moment since the
// line was opened (a mistyped name, an adapter never plugged in): the line only waited for it.
bool device_never_appeared(const std::string &variable);
} // namespace serial

} // namespace host
