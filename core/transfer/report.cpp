// The hooks of a front end without a screen.
#include "transfer/report.h"

transfer_hooks_record transfer_hooks;

void report_file_done(const char *name, int64_t bytes, int16_t kept, const char *reason) {
    if (transfer_hooks.file_done) transfer_hooks.file_done(name, bytes, kept, reason);
}
