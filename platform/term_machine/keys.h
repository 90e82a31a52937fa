// The terminal machine's keyboard: host keys become the machine's key bytes, which the
// console's key translation turns into key codes. The machine's keyboard is ASCII; cursor,
// editing and function keys give bytes chosen so that the translated codes match the PC
// edition's (F1 149 becomes 151, Up 165 stays 165, ...).
#pragma once

#include "platform/host/keyboard.h"

#include <cstdint>

namespace term {

// The machine's key byte for a host key, or -1 when the machine has no such key.
int key_byte(const host::KeyEvent &key);

// Reads the host keyboard without waiting and appends the key bytes to the machine's keyboard
// queue (type-ahead beyond 256 bytes is dropped, as a full buffer would).
void pump_keys();

} // namespace term
