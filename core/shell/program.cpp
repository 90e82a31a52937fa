// Program entry: the start sequence, the main menu and the exit sequence.
#include "common/app.h"
#include "common/config.h"
#include "layer/dos.h"
#include "layer/layer.h"
#include "link/fast.h"
#include "serve/serve.h"
#include "shell/shell.h"
#include "transfer/events.h"
#include "transfer/transfer.h"

bool serve_at_start;

int talliver_main() {
    dos_ignore_break();                               // 1. Ctrl-C and Ctrl-Break do nothing
    dos_set_critical_handler(critical_error_handler); // 2. disk faults fail at once, no question
    con_init();                                       // 3. may end the program (status 9)
    load_config();                                    // 4. saved settings, where a file is found
    if (settings.classic) fast_allowed = false;       //    which may hold the link to the classic
    port_setup();                                     // 5. note the serial state, then program it
    port_open();
    transfer_follow(&status_table); // 6. S and R draw their status table
    if (serve_at_start) {           // 7. until "Q", or serving until a key
        draw_main_screen();
        serve_command();
        while (dos_key_waiting()) // the key that stopped it
            con_getkey();
        clear_work_areas();
        con_goto(5, 1);
    } else {
        main_menu();
    }
    port_release();
    con_restore();
    return 0;
}
