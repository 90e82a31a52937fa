// What a front end without a screen learns of a transfer: every status call, and how each file
// ended. The full-screen program installs nothing, and nothing changes for it.
#pragma once

#include <cstdint>

struct transfer_hooks_record {
    // After every transfer_status call has drawn, with the same arguments.
    void (*status)(const char *name, int32_t value, int16_t percent, int16_t mode_flag,
                   int16_t phase);
    // One file is over: kept 1 (with its data bytes), or 0 with a one-line reason.
    void (*file_done)(const char *name, int64_t bytes, int16_t kept, const char *reason);
    // Scripted sending: the other side answered a packet of a file (ACK, NAK or CAN), so there
    // is another side, even one that takes nothing.
    void (*answered)();
    // Scripted sending asks before each file it found (its DOS path, and the name it would go
    // under): null to send it; "" to leave it out, because the same file already went under that
    // name in this batch; otherwise why it must not go (another file of the batch went under
    // that name, and a receiver would keep only one of the two). The text stays valid until the
    // next call.
    const char *(*claim_name)(const char *path, const char *name);
};
extern transfer_hooks_record transfer_hooks; // all null unless a front end sets them

void report_file_done(const char *name, int64_t bytes, int16_t kept, const char *reason);

// Scripted sending, one NAME of a batch (a DOS name or wildcard): every file it matches, one
// after the other, each under a name no other file of the batch went under (claim_name). mode 0
// text, 1 binary, 2 chosen for each file by all of its bytes. A file the receiver answered
// but did not take is tried again from its name once; a cancel from the receiver, a key (the
// stop of a scripted run) or a file that cannot be opened ends it at once. Every file, and a
// NAME that matches nothing, ends in one file_done report, except a file left out as already
// sent.
void send_batch_name(const char *name, int16_t mode);
