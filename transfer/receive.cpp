// Placeholder until the receiver lands.
#include "transfer/transfer.h"

void receive_files() {}
