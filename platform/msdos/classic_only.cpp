// TALLIVER.COM links this in place of the fast link (core/link/fast.cpp and the transfer's
// fast_send.cpp and fast_receive.cpp), which do not fit its 64 KiB yet: it neither offers nor
// accepts, so with every peer it speaks the classic link. A link-time choice, like the edition.
#include "link/fast.h"
#include "transfer/fast.h"

bool fast_allowed;
fast_terms fast_agreed;
bool fast_in_use;
fast_grant fast_first_grant;

void fast_batch_start() {}
void fast_batch_failed() {}
bool fast_offer() {
    return false;
}
bool fast_take_acceptance(int16_t, int16_t, int16_t) {
    return false;
}
void fast_offer_byte(int16_t) {}
bool fast_offer_pending() {
    return false;
}
int16_t fast_accept(fast_grant *) {
    return FAST_SILENT;
}
void fast_send_begin() {}
int16_t fast_send_file(const fast_source &, int64_t *) {
    return FAST_NOT_KEPT;
}
void fast_send_goodbye() {}
bool fast_receive_files() {
    return false;
}
