// The byte framing of DOSBox's null-modem port when it is not transparent: 0xFF is the escape
// byte. A doubled 0xFF is one data byte 0xFF; 0xFF and any other byte is a state byte, the
// sender's modem outputs and break. DOSBox sends one on connecting and whenever the DOS
// program writes its modem control register. Pure: no descriptors, no clocks.
#pragma once

#include <cstddef>
#include <cstdint>

namespace host::dosbox {

enum : uint8_t {
    ESCAPE = 0xFF,     // starts a state byte; twice, it is the data byte 0xFF
    STATE_RTS = 0x01,  // the sender's RTS: the receiver's CTS
    STATE_DTR = 0x02,  // the sender's DTR: the receiver's DSR
    STATE_BREAK = 0x04 // the sender holds a break
};

// Writes the n data bytes framed into out, which has room for 2 * n; returns the bytes written.
size_t encode(const uint8_t *data, size_t n, uint8_t *out);

// Writes the two bytes that announce the state into out.
void encode_state(uint8_t state, uint8_t out[2]);

// Undoes the framing one received byte at a time; an escape split across two reads is kept.
class Decoder {
  public:
    enum Kind : uint8_t { NOTHING, DATA, STATE };
    struct Event {
        Kind kind;
        uint8_t value; // the data byte, or the state byte
    };

    Event feed(uint8_t raw);
    void reset() { escaped_ = false; } // a new connection

  private:
    bool escaped_ = false; // the last byte was an escape
};

} // namespace host::dosbox
