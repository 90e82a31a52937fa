// The transfer status table: frame and header, the current file's line on row 18, and the
// history of finished lines above it.
#include "layer/layer.h"
#include "link/link.h"
#include "transfer/report.h"
#include "transfer/transfer.h"

#include <cstdio>

static const char header[] = "Filename           Size Mode   Xfer Retry Wait  Bytes   %  Status";

static void draw_table() {
    con_frame(4, 4, 20, 76, 1);
    con_putc(CTL_HIGHLIGHT);
    con_clear_box(19, 5, 19, 75);
    con_goto(19, 5);
    con_puts(header);
    con_putc(CTL_NORMAL);
}

static void draw_size(int32_t value, int16_t mode_flag) {
    if (value < 1024) value = 1024;
    con_goto(18, 22);
    printf("%5ldK", long(value / 1024));
    con_goto(18, 29);
    con_puts(mode_flag != 0 ? "Binary" : "Text");
}

void transfer_status(const char *name, int32_t value, int16_t percent, int16_t mode_flag,
                     int16_t phase) {
    if (phase == STATUS_TABLE) draw_table();
    if (name) {
        con_goto(18, 5);
        con_puts(name);
    }
    bool completed = false;
    if (phase == STATUS_CONNECTING || phase == STATUS_FINISHED || phase == STATUS_SIZE) {
        con_clear_box(18, 64, 18, 75);
        con_goto(18, 64);
        if (phase == STATUS_CONNECTING) con_puts("Connecting");
        if (phase == STATUS_FINISHED) {
            completed = percent > 0;
            con_puts(completed ? "Complete" : "ERROR");
        }
    }
    if (phase == STATUS_SIZE) draw_size(value, mode_flag);
    if (phase == STATUS_PROGRESS || completed) {
        // Data that runs past the announced size must not push the figure into the status.
        if (percent > 100) percent = 100;
        if (percent < 0) percent = 0;
        con_goto(18, 51);
        printf("%7ld %3d", long(value), int(percent));
    } else {
        indicator_state = 999; // the line starts again: the indicator draws afresh
    }
    if (phase == STATUS_FINISHED) con_scroll_box(5, 5, 18, 75, 1);
    if (transfer_hooks.status) transfer_hooks.status(name, value, percent, mode_flag, phase);
}
