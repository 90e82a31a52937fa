// The stop question: a rule of whoever runs the loop, then the key test.
#include "common/stop.h"

#include "layer/dos.h"

static bool (*stop_rule)() = nullptr;

bool should_stop() {
    if (stop_rule && stop_rule()) return true;
    return dos_key_waiting() != 0;
}

void set_stop_rule(bool (*rule)()) {
    stop_rule = rule;
}
