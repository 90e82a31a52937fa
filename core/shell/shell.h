// The program's start and its command loop: the top of the core, which calls every command.
#pragma once

int talliver_main(); // start sequence, main menu, exit sequence; returns the exit status
void main_menu();    // the command loop; returns after "Q"
