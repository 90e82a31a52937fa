// The PC serial port: an 8250-type UART at the address the BIOS data area gives, polled; no
// interrupt is enabled and no FIFO switched on.
#include "pc/serial.h"

#include "base/clocks.h"
#include "base/settings.h"
#include "layer/layer.h"
#include "layer/machine.h"

// Register offsets from port_base.
enum : uint16_t {
    UART_DATA = 0, // transmit holding / receive buffer; divisor low byte with DLAB
    UART_IER = 1,  // interrupt enable; divisor high byte with DLAB
    UART_LCR = 3,  // line control
    UART_MCR = 4,  // modem control
    UART_LSR = 5,  // line status
};

enum : uint8_t {
    LSR_DR = 0x01,   // data ready
    LSR_OE = 0x02,   // overrun error
    LSR_FE = 0x08,   // framing error
    LSR_THRE = 0x20, // transmit holding register empty
    MCR_DTR = 0x01,  // data terminal ready
    MCR_RTS = 0x02,  // request to send
    MCR_LOOP = 0x10, // loopback
    LCR_DLAB = 0x80, // divisor latch access
    LCR_8N1 = 0x03,  // 8 data bits, no parity, 1 stop bit, DLAB off
};

const uint32_t speed_table[] = {1200, 2400, 4800, 9600, 12800, 19200, 38400, 57600, 115200};
const int16_t speed_count = 9;
const uint32_t divisor_table[9] = {96, 48, 24, 12, 9, 6, 3, 2, 1};
const uint16_t com_defaults[4] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};

uint16_t port_base = 0x3F8;

static const int32_t full_poll_limit = 65535; // port_get's status reads, port_read_block's silence
static int32_t poll_limit = full_poll_limit;

// The BIOS data area word for port p (0 to 3), else its default base.
static uint16_t com_base(int16_t p) {
    uint16_t base = far_read16(0x0040, uint16_t(2 * p)); // the BIOS table of COM addresses
    return base != 0 ? base : com_defaults[p];
}

static bool valid_port(int16_t p) {
    return p >= 0 && p <= 3;
}

void port_setup() {}
void port_release() {}

void port_open() {
    // Only a hand-edited configuration file could bring other numbers; they program nothing.
    if (!valid_port(settings.port) || settings.speed < 0 || settings.speed >= speed_count) return;
    port_base = com_base(settings.port);
    io_out(uint16_t(port_base + UART_IER), 0);
    io_out(uint16_t(port_base + UART_MCR), MCR_LOOP); // nothing reaches the line meanwhile
    io_out(uint16_t(port_base + UART_LCR), LCR_DLAB);
    io_out(uint16_t(port_base + UART_IER), 0); // divisor high byte
    io_out(uint16_t(port_base + UART_DATA), uint8_t(divisor_table[settings.speed]));
    io_out(uint16_t(port_base + UART_LCR), LCR_8N1);
    io_in(uint16_t(port_base + UART_DATA)); // drop whatever the receiver holds
    delay_ms(16);
    io_in(uint16_t(port_base + UART_DATA));
    io_out(uint16_t(port_base + UART_MCR), MCR_DTR | MCR_RTS);
}

void port_loopback(int16_t on) {
    if (on == 0) io_out(uint16_t(port_base + UART_MCR), MCR_DTR | MCR_RTS);
    if (on == 1) io_out(uint16_t(port_base + UART_MCR), MCR_LOOP);
}

int16_t uart_present(int16_t p) {
    if (!valid_port(p)) return 0;
    uint16_t lcr = uint16_t(com_base(p) + UART_LCR);
    uint8_t v = io_in(lcr);
    io_out(lcr, uint8_t(v ^ LCR_DLAB));
    uint8_t w = io_in(lcr);
    io_out(lcr, v);
    return w != v;
}

int16_t port_count() {
    int16_t count = 0;
    for (int16_t p = 0; p < 4; p++)
        count = int16_t(count + uart_present(p));
    return count;
}

void port_put(int16_t byte) {
    while (!(io_in(uint16_t(port_base + UART_LSR)) & LSR_THRE)) {
    }
    io_out(uint16_t(port_base + UART_DATA), uint8_t(byte));
}

int16_t port_status() {
    uint8_t lsr = io_in(uint16_t(port_base + UART_LSR)); // reading clears the error bits
    if (!(lsr & LSR_DR)) return 0;
    if (lsr & (LSR_OE | LSR_FE)) return -1;
    return 1;
}

void port_quick_silence(int16_t on) {
    poll_limit = on ? full_poll_limit / 8 : full_poll_limit;
}

int16_t port_get() {
    for (int32_t n = 0; n < poll_limit; n++)
        if (port_status() > 0) return io_in(uint16_t(port_base + UART_DATA));
    return -1;
}

int16_t port_get_wait() {
    while (port_status() <= 0) {
    }
    return io_in(uint16_t(port_base + UART_DATA));
}

int16_t port_read_block(int16_t count, uint8_t *buffer) {
    if (count <= 0) return 0;
    int32_t silence = poll_limit;
    for (;;) {
        // Line errors are not examined here; a damaged byte shows as a bad checksum.
        if (io_in(uint16_t(port_base + UART_LSR)) & LSR_DR) {
            *buffer++ = io_in(uint16_t(port_base + UART_DATA));
            count--;
            silence = poll_limit;
        } else {
            silence--;
        }
        if (silence == 0) return 1;
        if (count == 0) return 0;
    }
}
