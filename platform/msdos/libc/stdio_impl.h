// What the DOS services (platform/msdos/dos.cpp) need of the C library's streams.
#pragma once

#include <cstdint>
#include <cstdio>

// The DOS handle under a stream, or -1.
int16_t msdos_file_handle(FILE *f);
// A stream over a handle that is already open; mode as for fopen. Null (errno set) when no
// stream is free or the mode is not understood; the handle is then left open.
FILE *msdos_fdopen(int16_t handle, const char *mode);
// Start-up and exit: the console streams, and flushing every open stream.
void msdos_stdio_init();
void msdos_stdio_flush_all();
