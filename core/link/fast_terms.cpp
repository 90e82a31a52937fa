// The fast link's switches and its terms, which the command line and the configuration set and
// the transfer screens read.
#include "link/fast.h"

bool fast_allowed = true;
fast_terms fast_agreed;
bool fast_in_use;

static bool failed_in_batch; // the classic link for the rest of this batch

void fast_batch_start() {
    failed_in_batch = false;
    fast_in_use = false;
}

void fast_batch_failed() {
    failed_in_batch = true;
    fast_in_use = false;
}
