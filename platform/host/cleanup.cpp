// The slots are written only outside signal handlers; a slot is marked used only once its path
// is complete, so a handler never reads half a path.
#include "platform/host/cleanup.h"

#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace host {
namespace {

constexpr int SLOTS = 8;

struct Slot {
    volatile sig_atomic_t used = 0;
    char path[PATH_MAX];
};
Slot slots[SLOTS];

} // namespace

int cleanup_add(const char *path) {
    size_t n = std::strlen(path);
    if (n >= PATH_MAX) return -1;
    for (int i = 0; i < SLOTS; i++) {
        if (slots[i].used) continue;
        std::memcpy(slots[i].path, path, n + 1);
        slots[i].used = 1;
        return i;
    }
    return -1;
}

void cleanup_remove(int slot) {
    if (slot >= 0 && slot < SLOTS) slots[slot].used = 0;
}

void cleanup_run() {
    for (Slot &s : slots)
        if (s.used) {
            ::unlink(s.path);
            s.used = 0;
        }
}

} // namespace host
