// The four parameter words of a file, the line form of its date and the transfer buffer.
#include "layer/dos.h"
#include "link/fast.h"
#include "transfer/transfer.h"

uint16_t xfer_mode;
uint16_t xfer_units;
uint16_t xfer_time;
uint16_t xfer_date;
uint8_t transfer_buffer[TRANSFER_BUFFER_SIZE];

bool stream_crc(FILE *f, int64_t count, uint32_t *crc) {
    uint32_t c = 0xFFFFFFFF;
    while (count > 0) {
        size_t want = count < int64_t(TRANSFER_BUFFER_SIZE) ? size_t(count) : TRANSFER_BUFFER_SIZE;
        size_t got = fread(transfer_buffer, 1, want, f);
        if (got == 0) return false;
        c = crc32_update(c, transfer_buffer, uint16_t(got));
        count -= int64_t(got);
    }
    *crc = ~c;
    return true;
}

// The line counts years from 1970, DOS from 1980: ten more in the year field (bits 15-9).
uint16_t date_to_line(uint16_t dos_date) {
    return uint16_t(dos_date + 5120);
}

uint16_t date_from_line(uint16_t line_date) {
    int16_t y = int16_t(int16_t(line_date) >> 9); // 32768 and above give a negative year
    uint16_t year = y >= 10 ? uint16_t(y - 10) : 0;
    return uint16_t(year << 9 | (line_date & 0x1FF));
}

int16_t get_file_stamp(FILE *file, uint16_t *date_out, uint16_t *time_out) {
    uint16_t date, time;
    if (dos_get_file_time(file, &date, &time) != 0) return 1;
    *time_out = time;
    *date_out = date_to_line(date);
    return 0;
}

void set_file_stamp(FILE *file, uint16_t line_date, uint16_t time) {
    if (line_date == 0) return; // no date: the file keeps the one it was given
    dos_set_file_time(file, date_from_line(line_date), time);
}
