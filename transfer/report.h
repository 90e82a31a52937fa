// What a front end without a screen learns of a transfer: every status call, and how each file
// ended. The full-screen program installs nothing, and nothing changes for it.
#pragma once

#include <cstdint>

struct transfer_hooks_record {
    // After every transfer_status call has drawn, with the same arguments.
    void (*status)(const char *name, int32_t value, int16_t percent, int16_t mode_flag,
                   int16_t phase);
    // One file is over: kept 1 (with its data bytes), or 0 with a one-line reason.
    void (*file_done)(const char *name, int32_t bytes, int16_t kept, const char *reason);
};
extern transfer_hooks_record transfer_hooks; // all null unless a front end sets them

void report_file_done(const char *name, int32_t bytes, int16_t kept, const char *reason);

// Scripted sending: every file that matches each of count names (DOS names or wildcards), one
// after the other. mode 0 text, 1 binary, 2 chosen for each file by all of its bytes. A
// failed file is tried again from its name once; a cancel from the receiver, a key (the stop of
// a scripted run) or a file that cannot be opened ends it at once. Every file, and every name
// that matches nothing, ends in one file_done report.
void send_batch(const char *const *names, int16_t count, int16_t mode);
