// The keyboard buffer of an emulated machine: the machine's key bytes, filled from the user's
// keys through the machine's own translation, and the two ways the program asks for a key.
#pragma once

#include "platform/host/keyboard.h"

#include <cstddef>
#include <cstdint>
#include <deque>

namespace host {

class KeyQueue {
  public:
    // The machine's bytes for a host key into out; returns how many (0: no such key).
    using Translate = size_t (*)(const KeyEvent &key, uint8_t out[2]);
    explicit KeyQueue(Translate translate) : translate_(translate) {}

    void pump();             // host keys that have arrived into the queue; never blocks
    void push(uint8_t byte); // a byte of the machine itself (a terminal's answer)
    void clear() { bytes_.clear(); }
    bool empty() const { return bytes_.empty(); }
    const std::deque<uint8_t> &bytes() const { return bytes_; }
    // The key test: pumps; when the queue is empty, an idle poll of `idle_us` of machine time
    // (a loop on the key test alone must not keep a core busy).
    bool waiting(int64_t idle_us);
    uint8_t read(); // takes the oldest byte, sleeping (display flushed) until there is one

  private:
    static constexpr size_t LIMIT =
        256; // type-ahead beyond this is dropped, as a full buffer would

    Translate translate_;
    std::deque<uint8_t> bytes_;
};

} // namespace host
