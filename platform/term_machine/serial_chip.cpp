// The terminal machine's serial chip: its registers, the mode register pair, loopback and the
// error flags. What a status read costs in time, and when sent bytes leave, is the port's.
#include "platform/term_machine/serial_chip.h"

namespace term {

const uint32_t rate_speeds[16] = {50,   75,   110,  134,  150,  300,  600,   900,
                                  1200, 1800, 2400, 3600, 4800, 9600, 19200, 38400};

enum : uint16_t { REG_DATA = 0, REG_STATUS = 1, REG_MODE = 2, REG_COMMAND = 3 };

void SerialChip::attach(host::LinePort *port) {
    port_ = port;
}

uint8_t SerialChip::io_read(uint16_t offset) {
    switch (offset) {
    case REG_DATA: rx_full = false; return rhr;
    case REG_STATUS: return read_status();
    case REG_MODE: { // the mode registers read back in the same alternation as they are written
        uint8_t v = mr_second ? mr2 : mr1;
        mr_second = !mr_second;
        return v;
    }
    default: return cr;
    }
}

void SerialChip::io_write(uint16_t offset, uint8_t value) {
    switch (offset) {
    case REG_DATA: transmit(value); break;
    case REG_STATUS: break; // read only
    case REG_MODE:
        if (mr_second) {
            mr2 = value;
            update_line();
        } else {
            mr1 = value;
        }
        mr_second = !mr_second;
        break;
    default:
        cr = value;
        if (cr & CR_RESET) sr = uint8_t(sr & ~(SR_OE | SR_FE));
        mr_second = false; // a command starts the mode pair afresh
        update_line();
        break;
    }
}

// The ready bits are computed at each read. A byte on the line waits in the host's buffer while
// the receiver is off or looped back.
uint8_t SerialChip::read_status() {
    if (!port_) return 0;
    if (!rx_full && !loopback() && (cr & CR_RXEN) && port_->can_take()) {
        uint8_t errors;
        uint8_t byte = port_->take(&errors);
        receive(byte, errors);
    }
    port_->status_read(rx_full);
    bool tx_ready = (cr & CR_TXEN) && (loopback() || port_->can_put());
    return uint8_t((sr & (SR_OE | SR_FE)) | (rx_full ? SR_RXRDY : 0) | (tx_ready ? SR_TXRDY : 0));
}

void SerialChip::receive(uint8_t byte, uint8_t errors) {
    if (rx_full) sr |= SR_OE;
    rhr = byte;
    rx_full = true;
    if (errors & host::LINE_OVERRUN) sr |= SR_OE;
    if (errors & (host::LINE_FRAMING | host::LINE_PARITY)) sr |= SR_FE;
}

void SerialChip::transmit(uint8_t byte) {
    if (!(cr & CR_TXEN) || !port_) return;
    if (loopback()) {
        port_->busy();
        if (cr & CR_RXEN) receive(byte, 0);
    } else {
        port_->put(byte);
    }
}

// This machine ties DTR and RTS to the enables: the lines are up while the chip is in use.
void SerialChip::update_line() {
    if (!port_) return;
    bool up = (cr & (CR_TXEN | CR_RXEN)) != 0;
    port_->set_speed(rate_speeds[mr2 & MR2_RATE]);
    port_->set_modem(up, up);
}

} // namespace term
