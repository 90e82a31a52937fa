// Screen and dialog helpers that the core commands share.
#include "common/app.h"
#include "common/keys.h"
#include "layer/layer.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

void clear_work_areas() {
    con_clear_box(5, 20, 21, 60); // menu box, serve key line and statistics box
    screen_drawn = 0;
    con_goto(5, 0);
}

int16_t ask_yes_no() {
    printf("? (Y/N) ");
    for (;;) {
        int16_t key = upper_key(con_getkey());
        if (key == 'Y') return 1;
        if (key == 'N') return 0;
    }
}

int16_t wait_any_key() {
    con_goto(23, 0);
    con_puts("\001Press any key to continue:\002");
    return con_getkey();
}

// The library's message for an error number; the C library of the target says "Unknown error"
// for a number it has no text for, where glibc appends the number.
static const char *error_message(int number) {
    const char *msg = strerror(number);
    if (strncmp(msg, "Unknown error", 13) == 0) return "Unknown error";
    return msg;
}

void error_reason(char *out, int16_t size) {
    int number = errno; // before any call below can change it
    if (number >= 0) {
        snprintf(out, size_t(size), "%s", error_message(number));
    } else {
        // The failure came through critical_error_handler.
        const char *what = hard_error_code == 0   ? "Write Protected"
                           : hard_error_code == 2 ? "Drive Not Ready"
                                                  : "General Error";
        snprintf(out, size_t(size), "%s", what);
    }
    char *newline = strchr(out, '\n');
    if (newline) *newline = 0;
    errno = number;
}

void show_error(const char *text) {
    char reason[120], line[160];
    bool hard = errno < 0; // after a critical error the operation's text is not shown
    error_reason(reason, int16_t(sizeof reason));
    if (hard)
        snprintf(line, sizeof line, "%s", reason);
    else
        snprintf(line, sizeof line, "%s: %s", text, reason);
    char *newline = strchr(line, '\n'); // one line, whatever the text holds
    if (newline) *newline = 0;
    con_puts(" * * * ");
    con_puts(line);
    con_puts(" * * * ");
}

static bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

void con_center(int16_t row, const char *text) {
    char work[84];
    while (is_space(*text))
        text++;
    size_t len = strlen(text);
    if (len > sizeof work - 1) len = sizeof work - 1;
    memcpy(work, text, len);
    while (len > 0 && is_space(work[len - 1]))
        len--;
    work[len] = 0;
    con_goto(row, int16_t(40 - int16_t(len) / 2));
    con_puts(work);
}

void critical_error_handler(uint16_t, uint16_t error_code, const void *) {
    // DOS then fails the call at once (error 19 + code); no Abort, Retry, Ignore question.
    hard_error_code = int16_t(error_code & 0x0F);
}
