// Typed input, cyclic choices and the settings dialog ("C").
#include "common/prompts.h"

#include "common/app.h"
#include "common/config.h"
#include "common/keys.h"
#include "layer/layer.h"

#include <cstdio>

int16_t line_edit(char *buffer, int16_t limit) {
    int16_t count = 0;
    for (;;) {
        int16_t key = con_getkey();
        if (key >= 32 && key <= 126) {
            if (count < limit) {
                putchar(key);
                buffer[count++] = char(key);
            }
        } else if (key == KEY_BACKSPACE || key == KEY_DELETE) {
            if (count > 0) {
                count--;
                printf("\b \b");
            }
        } else if (key == KEY_ENTER || key == KEY_LINEFEED) {
            buffer[count] = 0;
            return 1;
        } else if (key == KEY_ESC) {
            buffer[0] = 0; // what was typed stays on the screen
            return 0;
        }
    }
}

static void show_choice(const uint32_t *table, int16_t index, int16_t format) {
    if (format == 1)
        printf("COM%1d:\b\b\b\b\b", index + 1);
    else
        printf("%6ld\b\b\b\b\b\b", long(table[index]));
}

// The index shown first. A port name can be shown for any index, so a port outside the offered
// choices (say COM3 when only two ports answer) is shown as it is and kept on ESC; a table
// entry outside the table cannot be shown, so the choice then starts at 0.
int16_t choose_value(const uint32_t *table, int16_t count, int16_t initial, int16_t format) {
    if (count < 1) count = 1;
    bool outside = initial < 0 || initial >= count;
    if (outside && (format != 1 || initial < 0)) initial = 0;
    int16_t index = initial;
    for (;;) {
        show_choice(table, index, format);
        int16_t key = con_getkey();
        if (key == KEY_SPACE) {
            index = (index >= 0 && index < count - 1) ? int16_t(index + 1) : int16_t(0);
        } else if (key == KEY_BACKSPACE || key == KEY_DELETE) { // Ctrl-H arrives as DEL
            index = (index > 0 && index < count) ? int16_t(index - 1) : int16_t(count - 1);
        } else if (key == KEY_ENTER) {
            printf("\n");
            return index;
        } else if (key == KEY_ESC) {
            printf("\n");
            return initial;
        }
    }
}

int16_t ask_port() {
    printf("Serial Port: ");
    // With no port answering the presence test, COM1 is offered alone, so the setting stays a
    // port the layer can program.
    int16_t count = port_count();
    if (count < 1) count = 1;
    settings.port = choose_value(nullptr, count, settings.port, 1);
    return settings.port;
}

int16_t ask_speed() {
    printf("Transfer Speed: ");
    settings.speed = choose_value(speed_table, speed_count, settings.speed, 0);
    return settings.speed;
}

void ask_send_mode() {
    printf("When SENDING files:\n   (T) Force TEXT mode\n   (B) Force BINARY mode\n"
           "   (A) Automatic selection\n\n       [Press T, B, or A]: ");
    for (;;) {
        int16_t key = upper_key(con_getkey());
        switch (key) {
        case 'T': settings.send_mode = 0; return;
        case 'B': settings.send_mode = 1; return;
        case 'A': settings.send_mode = 2; return;
        case KEY_ENTER:
        case KEY_LINEFEED:
        case KEY_ESC: return;
        default: break;
        }
    }
}

void configure() {
    ask_port();      // row 5
    ask_speed();     // the next row
    ask_send_mode(); // the rows after it
    port_open();     // programmed again even when nothing changed
    save_config();
}
