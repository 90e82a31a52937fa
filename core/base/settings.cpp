// The settings as the program starts, before a configuration file is read.
#include "base/settings.h"

settings_record settings = {0, 3, 2, 0}; // COM1, 9600, automatic, fast link allowed
