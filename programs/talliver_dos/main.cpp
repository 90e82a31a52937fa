// talliver_pc as an MS-DOS program: DOS, the BIOS and the PC are the real ones.
#include "shell/shell.h"

int main() {
    return talliver_main();
}
