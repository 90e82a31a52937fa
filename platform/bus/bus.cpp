// The I/O bus and memory: port handlers by address (unmapped ports read 0xFF) and the 1 MiB
// array behind io_in, io_out and the far-memory accessors.
#include "platform/bus/bus.h"

#include "layer/machine.h"

#include <array>

namespace bus {
namespace {

struct Mapping {
    IoDevice *device = nullptr;
    uint16_t first = 0;
    IoReadFn read = nullptr;
    IoWriteFn write = nullptr;
};

std::array<Mapping, 65536> &io_map() {
    static std::array<Mapping, 65536> map;
    return map;
}

std::array<uint8_t, 1u << 20> &mem() {
    static std::array<uint8_t, 1u << 20> m{};
    return m;
}

uint32_t write_count = 0;

} // namespace

void map_io(uint16_t first, uint16_t count, IoDevice *device, IoReadFn read, IoWriteFn write) {
    for (uint32_t p = first; p < uint32_t(first) + count && p < 65536; p++)
        io_map()[p] = Mapping{device, first, read, write};
}

void map_io(uint16_t first, uint16_t count, IoDevice *device) {
    map_io(
        first, count, device, [](IoDevice *d, uint16_t offset) { return d->io_read(offset); },
        [](IoDevice *d, uint16_t offset, uint8_t value) { d->io_write(offset, value); });
}

void unmap_all() {
    io_map().fill(Mapping{});
}

uint8_t *memory() {
    write_count++; // whoever holds the pointer may write through it
    return mem().data();
}

const uint8_t *memory_view() {
    return mem().data();
}

uint32_t writes() {
    return write_count;
}

uint32_t linear(uint16_t seg, uint16_t off) {
    return ((uint32_t(seg) << 4) + off) & 0xFFFFF;
}

} // namespace bus

uint8_t io_in(uint16_t port) {
    const bus::Mapping &m = bus::io_map()[port];
    if (!m.device) return 0xFF;
    return m.read(m.device, uint16_t(port - m.first));
}

void io_out(uint16_t port, uint8_t value) {
    const bus::Mapping &m = bus::io_map()[port];
    if (m.device) m.write(m.device, uint16_t(port - m.first), value);
}

uint8_t far_read8(uint16_t seg, uint16_t off) {
    return bus::memory_view()[bus::linear(seg, off)];
}

uint16_t far_read16(uint16_t seg, uint16_t off) {
    return uint16_t(far_read8(seg, off) | (far_read8(seg, uint16_t(off + 1)) << 8));
}

void far_write8(uint16_t seg, uint16_t off, uint8_t value) {
    bus::memory()[bus::linear(seg, off)] = value; // memory() counts the write
}

void far_write16(uint16_t seg, uint16_t off, uint16_t value) {
    far_write8(seg, off, uint8_t(value));
    far_write8(seg, uint16_t(off + 1), uint8_t(value >> 8));
}
