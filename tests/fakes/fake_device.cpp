// The fake layer's keyboard and output as the console device of the DOS stand-in, for the tests
// that run the core over the real stand-in; installed before any test runs.
#include "platform/dos_posix/console_device.h"

namespace {
const bool installed = (dosdev::install_own(), true);
} // namespace
