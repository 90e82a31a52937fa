// Program-wide state of the core.
#include "common/app.h"

transfer_stats_record transfer_stats;
char name_buffer[256];
char current_dir[65];
int16_t hard_error_code;
int16_t screen_drawn;
