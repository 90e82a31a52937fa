// The transfer status table, a follower of the transfer events: frame and header, the current
// file's line on row 18 with the link's state in it, and the history of finished lines above it.
// While the fast link carries the batch, the header ends in "Fast".
#include "layer/layer.h"
#include "link/fast.h"
#include "transfer/events.h"
#include "transfer/transfer.h"

#include <cstdio>
#include <cstring>

static const char header[] = "Filename           Size Mode   Xfer Retry Wait  Bytes   %  Status";

static int16_t link_drawn = 999; // the link state drawn on the current line; 999 none
static bool fast_drawn;          // the header shows the fast link's mark

static void draw_table() {
    con_frame(4, 4, 20, 76, 1);
    con_putc(CTL_HIGHLIGHT);
    con_clear_box(19, 5, 19, 75);
    con_goto(19, 5);
    con_puts(header);
    fast_drawn = fast_in_use;
    if (fast_drawn) con_puts(" Fast"); // the header's last five columns, free otherwise
    con_putc(CTL_NORMAL);
}

static void draw_size(int32_t value, int16_t mode_flag) {
    if (value < 1024) value = 1024;
    con_goto(18, 22);
    printf("%5ldK", long(value / 1024));
    con_goto(18, 29);
    con_puts(mode_flag != 0 ? "Binary" : "Text");
}

// The marks under "Xfer", "Retry" and "Wait", drawn only when the state changed.
static void draw_link(int16_t state) {
    static const uint8_t mark_columns[3] = {38, 43, 49};
    if (state == link_drawn) return;
    int16_t marked = state > 0 ? 0 : state < 0 ? 1 : 2;
    for (int16_t i = 0; i < 3; i++) {
        con_goto(18, mark_columns[i]);
        con_putc(i == marked ? '*' : ' ');
    }
    con_goto(18, 64);
    link_drawn = state;
}

// The table shows its figures in 32 bits, as DOS did.
static void draw_event(const transfer_event &e, void *) {
    if (e.kind == XFER_LINK) {
        draw_link(e.link.state);
        return;
    }
    // The fast link began, or the batch went back to the classic link: the table again, its
    // lines kept, with the mark or without.
    if (e.kind == XFER_TABLE || fast_drawn != fast_in_use) draw_table();
    if (e.name) { // a tree's entry by its own name: its path would run into the size
        const char *own = strrchr(e.name, '\\');
        con_goto(18, 5);
        con_puts(own ? own + 1 : e.name);
    }
    bool completed = e.kind == XFER_ENDED && e.ended.kept == 1;
    if (e.kind == XFER_OFFERED || e.kind == XFER_ENDED || e.kind == XFER_SIZED ||
        e.kind == XFER_RESUMED) {
        static const char *const ended[4] = {"ERROR", "Complete", "Skipped", "Refused"};
        con_clear_box(18, 64, 18, 75);
        con_goto(18, 64);
        if (e.kind == XFER_OFFERED) con_puts("Connecting");
        if (e.kind == XFER_ENDED) con_puts(ended[e.ended.kept & 3]);
        if (e.kind == XFER_RESUMED) {
            con_puts("Resumed");
            // The whole answer below the table, left of the receiver's waiting box.
            con_clear_box(21, 0, 21, 19);
            con_goto(21, 1);
            printf("Resumed at %ld", long(int32_t(e.bytes)));
            return;
        }
    }
    if (e.kind == XFER_SIZED) draw_size(int32_t(e.bytes), e.sized.mode);
    if (e.kind == XFER_PROGRESS || completed) {
        // Data that runs past the announced size must not push the figure into the status.
        int16_t percent = completed ? 100 : e.progress.percent;
        if (percent > 100) percent = 100;
        if (percent < 0) percent = 0;
        con_goto(18, 51);
        printf("%7ld %3d", long(int32_t(e.bytes)), int(percent));
    } else {
        link_drawn = 999; // the line starts again: the link's state draws afresh
    }
    if (e.kind == XFER_ENDED) con_scroll_box(5, 5, 18, 75, 1);
}

transfer_sink status_table = {
    uint16_t(transfer_kind_bit(XFER_TABLE) | transfer_kind_bit(XFER_OFFERED) |
             transfer_kind_bit(XFER_NAMED) | transfer_kind_bit(XFER_SIZED) |
             transfer_kind_bit(XFER_PROGRESS) | transfer_kind_bit(XFER_ENDED) |
             transfer_kind_bit(XFER_LINK) | transfer_kind_bit(XFER_FAST) |
             transfer_kind_bit(XFER_RESUMED)),
    draw_event, nullptr, nullptr};
