// Files that must not outlive the program: removed when a signal ends it (SIGTERM, SIGHUP, a
// crash), from the signal handler, so the paths are held in fixed slots.
#pragma once

namespace host {

int cleanup_add(const char *path); // a slot number, or -1 when every slot is taken
void cleanup_remove(int slot);     // the file is the program's own business again
void cleanup_run();                // removes every registered file; async-signal-safe

} // namespace host
