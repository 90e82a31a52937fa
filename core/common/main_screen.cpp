// The main screen: header, menu box and statistics.
#include "common/app.h"
#include "layer/dos.h"
#include "layer/layer.h"

#include <cstdio>
#include <cstring>

static const char version_text[] = "2.01";

// The speed shown for the current index; never reads outside the table.
static long shown_speed() {
    if (settings.speed < 0 || settings.speed >= speed_count) return 0;
    return long(speed_table[settings.speed]);
}

// Room for the directory on the settings line: its closing bracket stays left of the frame.
static constexpr size_t DIR_FIELD = 40;

void fit_dir(const char *full, char *out, size_t width) {
    size_t len = strlen(full);
    if (len <= width || len < 3 || width < 7) {
        memcpy(out, full, len + 1);
        return;
    }
    size_t from = len - (width - 6); // "C:\" and "..." take six
    for (size_t i = 3; i < len; i++)
        if (full[i] == '\\' && i >= from) {
            from = i;
            break;
        }
    memcpy(out, full, 3);
    memcpy(out + 3, "...", 3);
    memcpy(out + 6, full + from, len - from + 1);
}

// Reads the current directory into current_dir in its DOS form (aliases included). One that
// cannot be shown as it is (blanks, control bytes, bytes of 0x80 and above) is cut to its drive
// and root.
static void read_current_dir() {
    static char full[256];
    current_dir[0] = 0;
    if (dos_get_current_dir(full, int16_t(sizeof full)) != 0) return;
    full[sizeof full - 1] = 0;
    for (const char *p = full; *p; p++) {
        uint8_t c = uint8_t(*p);
        if (c < 0x21 || c > 0x7E) {
            if (full[0] && full[1] && full[2]) full[3] = 0;
            break;
        }
    }
    fit_dir(full, current_dir, DIR_FIELD);
}

void draw_header() {
    con_clear_screen();
    con_frame(0, 0, 3, 79, 1);
    con_goto(0, 29);
    con_puts("\001TALLIVER Version ");
    for (const char *p = version_text; *p; p++)
        con_putc(*p);
    con_putc(CTL_NORMAL);
    con_goto(1, 1);
    if (current_dir[0] == 0) read_current_dir();
    printf("Port: COM%1d; Speed:%6ld; Directory [%s]", settings.port + 1, shown_speed(),
           current_dir);
}

static void draw_menu_box() {
    static const char *const lines[] = {
        "S -- Send File(s)", "R -- Receive File(s)", "D -- Directory", "G -- Go To Subdirectory",
        "C -- Configure",    "T -- Test Connection", "Q -- Quit",
    };
    con_frame(5, 20, 14, 60, 2); // leaves the cursor at (6, 22)
    con_puts("Press:");
    for (int16_t i = 0; i < 7; i++) {
        con_goto(int16_t(7 + i), 25);
        con_puts(lines[i]);
    }
    con_goto(15, 25); // below the box, which keeps its seven lines
    con_puts("V -- Serve (remote, mount)");
}

static void draw_statistics() {
    const transfer_stats_record &s = transfer_stats;
    con_frame(16, 20, 21, 60, 1);
    con_goto(17, 41);
    con_puts("\001  Sent  \002 \001Received\002");
    con_goto(18, 22);
    con_puts("Bytes Transferred");
    con_goto(18, 41);
    printf("%8ld%9ld", long(s.sent_bytes), long(s.recv_bytes));
    con_goto(19, 22);
    con_puts("Retransmissions");
    if (s.sent_packets != 0) {
        con_goto(19, 41);
        printf("%7ld%%", long(uint32_t(s.sent_retries * 100u) / s.sent_packets));
    }
    if (s.recv_packets != 0) {
        con_goto(19, 50);
        printf("%7ld%%", long(uint32_t(s.recv_errors * 100u) / s.recv_packets));
    }
    con_goto(20, 22);
    con_puts("Average Bytes/Sec");
    uint32_t sent_secs = s.sent_centis / 100u, recv_secs = s.recv_centis / 100u;
    if (sent_secs != 0) {
        con_goto(20, 41);
        printf("%8ld", long(s.sent_bytes / sent_secs));
    }
    if (recv_secs != 0) {
        con_goto(20, 50);
        printf("%8ld", long(s.recv_bytes / recv_secs));
    }
}

void draw_main_screen() {
    if (screen_drawn == 1) return;
    screen_drawn = 1;
    draw_header();
    draw_menu_box();
    draw_statistics();
}
