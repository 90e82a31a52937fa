// Placeholder until the directory commands land.
#include "directory/directory.h"

void show_directory() {}
void change_directory() {}
