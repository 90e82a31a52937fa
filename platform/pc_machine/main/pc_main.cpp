// Placeholder entry point until the PC machine lands.
#include "core/app.h"

int main() { return talliver_main(); }
