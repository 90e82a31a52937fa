// The keyboard buffer of an emulated machine and its waits.
#include "platform/host/key_queue.h"

#include "platform/host/wait.h"

namespace host {
namespace {

constexpr int64_t KEY_SLICE_US = 50000; // a key wait wakes this often for the tick hooks

} // namespace

void KeyQueue::pump() {
    keyboard_poll();
    KeyEvent key;
    while (keyboard_next(key)) {
        uint8_t out[2];
        size_t n = translate_(key, out);
        if (bytes_.size() + n > LIMIT) continue;
        bytes_.insert(bytes_.end(), out, out + n);
    }
}

void KeyQueue::push(uint8_t byte) {
    bytes_.push_back(byte);
}

bool KeyQueue::waiting(int64_t idle_us) {
    pump();
    if (!bytes_.empty()) return true;
    idle(idle_us);
    return false;
}

uint8_t KeyQueue::read() {
    for (;;) {
        pump();
        if (!bytes_.empty()) {
            uint8_t b = bytes_.front();
            bytes_.pop_front();
            return b;
        }
        int64_t slice = KEY_SLICE_US;
        int64_t esc = keyboard_pending_us(); // a lone ESC settles after its timeout
        if (esc >= 0 && esc < slice) slice = esc;
        sleep_until_ready(slice); // flushes first; wakes on a key
    }
}

} // namespace host
