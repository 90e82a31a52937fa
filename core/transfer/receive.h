// The receiver's pieces that its tests and fuzzer reach directly.
#pragma once

#include <cstdint>
#include <cstdio>

// count 0 empties transfer_buffer; a negative count writes what it holds to file; a positive count
// appends the first count bytes of name_buffer, writing the held bytes first when they would not
// fit. Returns 1 for count 0, count for a positive count, 0 for a negative one; -1 when a write
// to file failed (the held bytes are dropped).
int16_t buffered_write(int16_t count, FILE *file);

// The name packet's data (count bytes): 1 and the name to create (after its last colon) in
// name_out (24 bytes) when it is acceptable, 0 when the name is refused.
int16_t check_received_name(const uint8_t *data, int16_t count, char *name_out);
