// Placeholder until the sender lands.
#include "transfer/transfer.h"

void send_files(const char *) {}
