// Key helpers shared by the core's dialogs.
#pragma once

#include <cstdint>

// a-z become A-Z; every other code stays as it is.
inline int16_t upper_key(int16_t key) {
    return (key >= 'a' && key <= 'z') ? int16_t(key - 'a' + 'A') : key;
}
