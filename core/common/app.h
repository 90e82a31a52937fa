// Program-wide state and the screen and dialog helpers that the core Parts share.
#pragma once

#include "base/settings.h"

#include <cstddef>
#include <cstdint>

// Statistics since start; never reset while the program runs.
struct transfer_stats_record {
    uint32_t sent_bytes;   // data bytes of sent packets acknowledged as good
    uint32_t sent_centis;  // hundredths spent sending
    uint32_t sent_packets; // sent packets acknowledged as good
    uint32_t sent_retries; // failed send attempts, each followed by a retransmission
    uint32_t recv_bytes;   // data bytes of packets received with a good checksum
    uint32_t recv_centis;  // hundredths spent receiving
    uint32_t recv_packets; // packets received with a good checksum
    uint32_t recv_errors;  // packets refused or failed on receive
};
extern transfer_stats_record transfer_stats;

extern char name_buffer[256];   // typed names; during a transfer every packet's data
extern char current_dir[65];    // the directory shown on the settings line; "" = read again
extern int16_t hard_error_code; // low four bits of the last critical error's code
extern int16_t screen_drawn;    // 1 while the main screen is on display and complete

void draw_main_screen(); // header, menu, statistics; nothing while screen_drawn is 1
void draw_header();      // clear screen, header frame, banner, settings line
void clear_work_areas(); // blank menu and statistics boxes, screen_drawn = 0, cursor (5, 0)
int16_t ask_yes_no();    // "? (Y/N) ", then 1 for Y, 0 for N
int16_t wait_any_key();  // key prompt on row 23; returns the key
void show_error(const char *text); // the error line of a failed file operation at the cursor
// Why the last file operation failed (the system's message, or the critical error's name), one
// line in out; errno is left as it was.
void error_reason(char *out, int16_t size);
void con_center(int16_t row, const char *text); // text centred on a row
// A directory longer than width keeps its drive and as many of its last components as fit, the
// rest given as "...": C:\...\WORK\SUB. out holds at least strlen(full) + 1 bytes.
void fit_dir(const char *full, char *out, size_t width);
void critical_error_handler(uint16_t device_error, uint16_t error_code, const void *device_header);
