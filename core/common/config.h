// The configuration file TALLIVER.CFG.
#pragma once

#include <cstdio>

FILE *open_config(const char *name); // current directory, then along PATH; null if none
void load_config();                  // settings from the first copy found
void save_config();                  // the save question at the end of "C"
