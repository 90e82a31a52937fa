// The serial ports of the terminal edition: two chips of four registers each (data, status, mode
// written as a pair, command) at 0xE8 and 0xEC, and a control port shared by both. Polled only.
#include "base/settings.h"
#include "layer/layer.h"
#include "layer/machine.h"
#include "term/term.h"

const uint32_t speed_table[] = {1200, 2400, 4800, 9600, 19200, 38400};
const int16_t speed_count = 6;
const uint16_t rate_codes[] = {8, 10, 12, 13, 14, 15};

uint16_t port_base = 0xE8;
int16_t port_command = CHIP_CMD_NORMAL;
int16_t saved_control = 0;

enum : uint16_t { REG_DATA = 0, REG_STATUS = 1, REG_MODE = 2, REG_COMMAND = 3 };
static const int16_t DEFAULT_SPEED = 3; // 9600

void port_setup() {
    saved_control = io_in(SERIAL_CONTROL_PORT);
}

void port_release() {
    io_out(SERIAL_CONTROL_PORT, uint8_t(saved_control));
    (void)io_in(SERIAL_CONTROL_PORT);
}

void port_open() {
    // A configuration written by the PC edition may name COM3, COM4 or a speed above 38400;
    // such values fall back to the defaults so that only this machine's chips are programmed.
    int16_t port = settings.port == 1 ? 1 : 0;
    int16_t speed =
        settings.speed >= 0 && settings.speed < speed_count ? settings.speed : DEFAULT_SPEED;
    port_base = uint16_t(0xE8 + 4 * port);
    io_out(SERIAL_CONTROL_PORT, uint8_t(saved_control | 0x30));
    (void)io_in(SERIAL_CONTROL_PORT);
    port_command = CHIP_CMD_NORMAL;
    io_out(uint16_t(port_base + REG_MODE), 0x4E); // 8 data bits, no parity, 1 stop bit
    io_out(uint16_t(port_base + REG_MODE), uint8_t(0xF0 + rate_codes[speed]));
    io_out(uint16_t(port_base + REG_COMMAND), uint8_t(port_command));
}

void port_loopback(int16_t on) {
    port_command = on ? CHIP_CMD_LOOP : CHIP_CMD_NORMAL;
    io_out(uint16_t(port_base + REG_COMMAND), uint8_t(port_command));
}

int16_t port_count() {
    return 2;
}

void port_put(int16_t byte) {
    while (!(io_in(uint16_t(port_base + REG_STATUS)) & CHIP_TX_READY)) {
    }
    io_out(uint16_t(port_base + REG_DATA), uint8_t(byte));
}

int16_t port_status() {
    uint8_t status = io_in(uint16_t(port_base + REG_STATUS));
    if (status & CHIP_ERRORS) io_out(uint16_t(port_base + REG_COMMAND), uint8_t(port_command));
    if (!(status & CHIP_RX_READY)) return 0;
    return status & CHIP_ERRORS ? -1 : 1;
}

// port_read_block's silence: 65,535 polls, 3.3 s; an eighth when quick. port_get gives up
// after 50 ms already, quick or not.
static const uint16_t full_block_silence = 65535;
static uint16_t block_silence = full_block_silence;

void port_quick_silence(int16_t on) {
    block_silence = on ? full_block_silence / 8 : full_block_silence;
}

int16_t port_get() {
    for (uint16_t polls = 0; polls < 1000; polls++)
        if (port_status() == 1) return io_in(uint16_t(port_base + REG_DATA));
    return -1;
}

int16_t port_get_wait() {
    while (port_status() != 1) {
    }
    return io_in(uint16_t(port_base + REG_DATA));
}

int16_t port_read_block(int16_t count, uint8_t *buffer) {
    uint16_t idle = block_silence; // consecutive polls that found nothing
    while (count > 0) {
        uint8_t status = io_in(uint16_t(port_base + REG_STATUS));
        if (status & CHIP_ERRORS) {
            io_out(uint16_t(port_base + REG_COMMAND), CHIP_CMD_NORMAL);
            return -2;
        }
        if (status & CHIP_RX_READY) {
            *buffer++ = io_in(uint16_t(port_base + REG_DATA));
            count--;
            idle = block_silence;
        } else if (--idle == 0) {
            return 1;
        }
    }
    return 0;
}
