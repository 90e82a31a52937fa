// The emulated machine's buses: 1 MiB of real-mode memory and the I/O port space. Both machines
// use them; each registers its own chips. Unmapped ports read 0xFF and ignore writes.
#pragma once

#include <cstdint>
#include <type_traits>

namespace bus {

// A chip on the I/O bus. `offset` is the port minus the first port the chip was mapped at.
class IoDevice {
  public:
    virtual ~IoDevice() = default;
    virtual uint8_t io_read(uint16_t offset) = 0;
    virtual void io_write(uint16_t offset, uint8_t value) = 0;
};

// How the bus calls a chip: a plain function for each direction. A chip of a final type is
// called straight, not through its virtual table: a program polls its serial chip for every
// byte it moves.
using IoReadFn = uint8_t (*)(IoDevice *device, uint16_t offset);
using IoWriteFn = void (*)(IoDevice *device, uint16_t offset, uint8_t value);

// Each replaces earlier mappings.
void map_io(uint16_t first, uint16_t count, IoDevice *device, IoReadFn read, IoWriteFn write);
void map_io(uint16_t first, uint16_t count, IoDevice *device);
template <class Device>
requires std::is_final_v<Device>
void map_io(uint16_t first, uint16_t count, Device *device) {
    map_io(
        first, count, device,
        [](IoDevice *d, uint16_t offset) { return static_cast<Device *>(d)->io_read(offset); },
        [](IoDevice *d, uint16_t offset, uint8_t value) {
            static_cast<Device *>(d)->io_write(offset, value);
        });
}
void unmap_all(); // for tests

uint8_t *memory();            // the 1 MiB array; linear address = seg * 16 + off (wraps at 1 MiB)
const uint8_t *memory_view(); // the same, for a reader: what it sees changes with writes()
// Counts the far writes, and the writable pointers handed out by memory(): while it stays the
// same, the memory does. The display compares a page only after it moved.
uint32_t writes();
uint32_t linear(uint16_t seg, uint16_t off);

} // namespace bus
