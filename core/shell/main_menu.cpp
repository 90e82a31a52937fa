// The command loop: one letter a command.
#include "common/app.h"
#include "common/keys.h"
#include "common/prompts.h"
#include "conntest/conntest.h"
#include "directory/directory.h"
#include "layer/dos.h"
#include "layer/layer.h"
#include "serve/serve.h"
#include "shell/shell.h"
#include "transfer/transfer.h"

#include <cstdio>

// "S": the send title, the name prompt, then the sender with what was typed.
static void send_command() {
    clear_work_areas();
    con_goto(2, 3);
    con_puts("\001Sending Files\002 Mode: ");
    if (settings.send_mode == 2)
        printf("Automatic Binary/Text");
    else
        printf("Forced to %s", settings.send_mode == 0 ? "TEXT" : "BINARY");
    con_frame(5, 10, 8, 70, 2);
    con_goto(6, 12);
    con_puts("Enter name of file(s) to SEND:");
    con_goto(7, 12);
    line_edit(name_buffer, 57);
    con_clear_box(5, 10, 8, 70);
    if (name_buffer[0] != 0) send_files(name_buffer);
}

void main_menu() {
    int16_t quit = 0;
    do {
        draw_main_screen();
        while (dos_key_waiting()) // keys typed during a command are dropped
            con_getkey();
        con_goto(6, 29);
        switch (upper_key(con_getkey())) {
        case 'S': send_command(); break;
        case 'R':
            clear_work_areas();
            con_goto(2, 3);
            con_puts("\001Receiving Files\002");
            receive_files();
            break;
        case 'D':
            clear_work_areas();
            show_directory();
            break;
        case 'G':
            clear_work_areas();
            change_directory();
            break;
        case 'C':
            clear_work_areas();
            configure();
            break;
        case 'T':
            clear_work_areas();
            test_connection();
            break;
        case 'V': serve_command(); break;
        case 'Q':
            clear_work_areas();
            con_goto(5, 1);
            quit = 1;
            break;
        default: break; // the main screen stays as it is
        }
    } while (!quit);
}
