#include "platform/term_machine/serial_chip.h"

namespace term {

const uint32_t rate_speeds[16] = {50,   75,   110,  134,  150,  300,  600,   900,
                                  1200, 1800, 2400, 3600, 4800, 9600, 19200, 38400};

enum : uint16_t { REG_DATA = 0, REG_STATUS = 1, REG_MODE = 2, REG_COMMAND = 3 };

void SerialChip::attach(host::SerialLine *line, Hooks hooks) {
    line_ = line;
    hooks_ = hooks;
}

uint8_t SerialChip::io_read(uint16_t offset) {
    switch (offset) {
    case REG_DATA: rx_full = false; return rhr;
    case REG_STATUS: {
        if (!rx_full) take_from_line();
        bool tx_ready = (cr & CR_TXEN) && (loopback() || !line_ || line_takes_bytes());
        uint8_t status =
            uint8_t((sr & (SR_OE | SR_FE)) | (rx_full ? SR_RXRDY : 0) | (tx_ready ? SR_TXRDY : 0));
        if (rx_full) {
            if (hooks_.activity) hooks_.activity();
        } else if (hooks_.idle_poll) {
            hooks_.idle_poll(); // an empty poll stands for a fixed time of the machine
        }
        return status;
    }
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

// A wire takes every byte whether anyone listens or not. A host line that refuses bytes for
// about a second of machine time has nobody reading at its other end (a peer program at its
// menu): the transmitter is ready again and what it sends is lost, as on a real line, instead
// of holding the program in its wait for the transmitter until the peer reads.
bool SerialChip::line_takes_bytes() {
    if (line_->can_write()) {
        tx_refused_polls_ = 0;
        return true;
    }
    if (tx_refused_polls_ < TX_STALL_POLLS) tx_refused_polls_++;
    return tx_refused_polls_ == TX_STALL_POLLS;
}

void SerialChip::take_from_line() {
    if (!line_ || loopback() || !(cr & CR_RXEN)) return; // the line waits in the host's buffer
    uint8_t byte = 0, errors = 0;
    if (line_->read_byte(&byte, &errors)) receive(byte, errors);
}

void SerialChip::receive(uint8_t byte, uint8_t errors) {
    if (rx_full) sr |= SR_OE;
    rhr = byte;
    rx_full = true;
    if (errors & host::LINE_OVERRUN) sr |= SR_OE;
    if (errors & (host::LINE_FRAMING | host::LINE_PARITY)) sr |= SR_FE;
}

void SerialChip::transmit(uint8_t byte) {
    if (!(cr & CR_TXEN)) return;
    if (loopback()) {
        if (cr & CR_RXEN) receive(byte, 0);
    } else if (line_) {
        line_->write(&byte, 1);
    }
    if (hooks_.activity) hooks_.activity();
}

// This machine ties DTR and RTS to the enables: the lines are up while the chip is in use.
void SerialChip::update_line() {
    if (!line_) return;
    uint32_t speed = rate_speeds[mr2 & MR2_RATE];
    bool up = (cr & (CR_TXEN | CR_RXEN)) != 0;
    if (speed != line_speed_) line_->set_speed(line_speed_ = speed);
    if (up != lines_up_ || !modem_set_) line_->set_modem(up, up);
    lines_up_ = up;
    modem_set_ = true;
}

} // namespace term
