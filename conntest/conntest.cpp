// Placeholder until the connection test lands.
#include "conntest/conntest.h"

void test_connection() {}
