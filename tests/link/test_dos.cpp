#include "tests/link/test_dos.h"

#include "layer/dos.h"
#include "tests/fakes/fake_layer.h"

namespace testdos {
uint32_t clock_reads;
}

int16_t dos_key_waiting() {
    return fake::keys_waiting() ? 1 : 0;
}

void dos_get_time(dos_time *t) {
    uint32_t c = testdos::clock_reads++ % 8640000;
    t->hundredths = uint8_t(c % 100);
    t->second = uint8_t(c / 100 % 60);
    t->minute = uint8_t(c / 6000 % 60);
    t->hour = uint8_t(c / 360000);
}
