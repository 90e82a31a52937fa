// The program's start and its command loop: the top of the core, which calls every command.
#pragma once

int talliver_main(); // start sequence, main menu, exit sequence; returns the exit status
void main_menu();    // the command loop; returns after "Q"
// Set before talliver_main: the program serves at once (TALLIVER /SERVE) and ends after it.
extern bool serve_at_start;
