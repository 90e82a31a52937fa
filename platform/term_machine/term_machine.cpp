#include "platform/term_machine/term_machine.h"

#include "layer/machine.h"
#include "platform/term_machine/video_planes.h"

namespace term {

Machine &machine() {
    static Machine m;
    return m;
}

static void answer_identify() {
    Machine &m = machine();
    if (!m.answers_identify) return;
    for (uint8_t b : {uint8_t(27), uint8_t('/'), uint8_t('K')})
        m.keys.push_back(b);
}

void power_up() {
    Machine &m = machine();
    m.screen.power_up();
    m.parser.reset();
    m.parser.on_identify = answer_identify;
    m.keys.clear();
    for (SerialChip &chip : m.chips)
        chip = SerialChip{};
    m.control.value = 0;
    m.video = VideoControl{};
    bus::map_io(0xE8, 4, &m.chips[0]);
    bus::map_io(0xEC, 4, &m.chips[1]);
    bus::map_io(0xF3, 1, &m.control);
    bus::map_io(0xD8, 1, &m.video);
    stamp_planes();
}

void refresh() {
    Machine &m = machine();
    if (!m.video.planes_pending) return;
    m.video.planes_pending = false;
    follow_planes(m.screen);
}

} // namespace term

// The resident console-output routine at 0040:0009.
void con_out(uint8_t al) {
    term::refresh(); // a scroll just before must reach the cells before the terminal draws
    term::machine().parser.feed(al);
}
