// talliver_pc as an MS-DOS program: DOS, the BIOS and the PC are the real ones.
#include "shell/shell.h"

#include <cctype>
#include <cstdint>

// "/SERVE" in the command tail: the program serves at once. A .COM runs with DS at its PSP,
// whose command tail is a length byte at 80h and the text after it.
static bool serve_asked() {
    const volatile uint8_t *tail = reinterpret_cast<const volatile uint8_t *>(0x80);
    static const char word[] = "/SERVE";
    for (uint8_t at = 1; at + 6 <= tail[0] + 1; at++) {
        uint8_t i = 0;
        while (i < 6 && toupper(tail[at + i]) == word[i])
            i++;
        if (i == 6) return true;
    }
    return false;
}

int main() {
    serve_at_start = serve_asked();
    return talliver_main();
}
