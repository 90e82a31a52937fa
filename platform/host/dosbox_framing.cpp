// DOSBox's null-modem framing: data bytes with 0xFF doubled, and state bytes after a lone 0xFF.
#include "platform/host/dosbox_framing.h"

namespace host::dosbox {

size_t encode(const uint8_t *data, size_t n, uint8_t *out) {
    size_t k = 0;
    for (size_t i = 0; i < n; i++) {
        if (data[i] == ESCAPE) out[k++] = ESCAPE;
        out[k++] = data[i];
    }
    return k;
}

void encode_state(uint8_t state, uint8_t out[2]) {
    out[0] = ESCAPE;
    out[1] = uint8_t(state & (STATE_RTS | STATE_DTR | STATE_BREAK));
}

Decoder::Event Decoder::feed(uint8_t raw) {
    if (!escaped_) {
        if (raw == ESCAPE) {
            escaped_ = true;
            return {NOTHING, 0};
        }
        return {DATA, raw};
    }
    escaped_ = false;
    if (raw == ESCAPE) return {DATA, ESCAPE};
    return {STATE, raw};
}

} // namespace host::dosbox
