// The heap, program exit with its handlers, the DOS environment and number conversion.
#include "layer/machine.h"
#include "platform/msdos/dosint.h"
#include "platform/msdos/libc/stdio_impl.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" char __heap_start[], __heap_end[]; // com.ld: between .bss and the stack

namespace {

// The heap is one run of blocks, each a header and its bytes; free neighbours are joined
// when an allocation walks over them.
struct header {
    uint32_t size; // bytes of the block, header included, a multiple of 8
    uint32_t used; // 1 while allocated
};
constexpr uint32_t HEADER = sizeof(header);
bool heap_ready;

header *first_block() {
    return reinterpret_cast<header *>(__heap_start);
}

header *next_block(header *b) {
    char *next = reinterpret_cast<char *>(b) + b->size;
    return next < __heap_end ? reinterpret_cast<header *>(next) : nullptr;
}

void heap_init() {
    header *b = first_block();
    b->size = uint32_t(__heap_end - __heap_start) & ~7u;
    b->used = 0;
    heap_ready = true;
}

constexpr int MAX_HANDLERS = 8;
void (*exit_handlers[MAX_HANDLERS])();
int handler_count;

// getenv's answer: a copy of one variable's value, in the heap, replaced by the next call. The
// environment block itself stays where DOS put it (it may be 32 KiB; the program's segment has
// no room for a copy of it).
char *env_value;

unsigned long convert(const char *s, char **end, int base, bool is_signed) {
    const char *p = s;
    while (isspace(uint8_t(*p)))
        p++;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') &&
        isxdigit(uint8_t(p[2]))) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == '0' ? 8 : 10;
    }
    uint32_t limit = !is_signed ? 0xFFFFFFFFu : negative ? 0x80000000u : 0x7FFFFFFFu;
    uint32_t v = 0;
    bool any = false, overflow = false;
    for (;; p++) {
        int c = uint8_t(*p), d;
        if (isdigit(c))
            d = c - '0';
        else if (isalpha(c))
            d = tolower(c) - 'a' + 10;
        else
            break;
        if (d >= base) break;
        any = true;
        if (v > (limit - uint32_t(d)) / uint32_t(base)) overflow = true;
        if (!overflow) v = v * uint32_t(base) + uint32_t(d);
    }
    if (end) *end = const_cast<char *>(any ? p : s);
    if (overflow) {
        errno = ERANGE;
        v = limit;
    }
    return negative ? 0ul - v : v;
}

} // namespace

extern "C" {

void *malloc(size_t size) {
    if (!heap_ready) heap_init();
    if (size == 0) size = 1;
    if (size > 0xFFF0) return nullptr;
    uint32_t need = (uint32_t(size) + HEADER + 7) & ~7u;
    for (header *b = first_block(); b; b = next_block(b)) {
        if (b->used) continue;
        for (header *n = next_block(b); n && !n->used; n = next_block(b))
            b->size += n->size; // join the free blocks that follow
        if (b->size < need) continue;
        if (b->size - need >= HEADER + 8) {
            header *rest = reinterpret_cast<header *>(reinterpret_cast<char *>(b) + need);
            rest->size = b->size - need;
            rest->used = 0;
            b->size = need;
        }
        b->used = 1;
        return b + 1;
    }
    errno = ENOMEM;
    return nullptr;
}

void *calloc(size_t count, size_t size) {
    if (size && count > 0xFFF0 / size) {
        errno = ENOMEM;
        return nullptr;
    }
    void *p = malloc(count * size);
    if (p) memset(p, 0, count * size);
    return p;
}

void free(void *block) {
    if (block) (static_cast<header *>(block) - 1)->used = 0;
}

void *realloc(void *block, size_t size) {
    if (!block) return malloc(size);
    header *h = static_cast<header *>(block) - 1;
    size_t old = h->size - HEADER;
    if (size <= old) return block;
    void *p = malloc(size);
    if (!p) return nullptr;
    memcpy(p, block, old);
    free(block);
    return p;
}

int atexit(void (*handler)()) {
    if (handler_count == MAX_HANDLERS) return -1;
    exit_handlers[handler_count++] = handler;
    return 0;
}

void _Exit(int status) {
    msdos::regs r;
    r.eax = 0x4C00 | uint8_t(status);
    msdos::dos_call_plain(r);
    for (;;) {
    }
}

void exit(int status) {
    while (handler_count > 0)
        exit_handlers[--handler_count]();
    msdos_stdio_flush_all();
    _Exit(status);
}

void abort() {
    fputs("Abnormal program termination\n", stderr);
    _Exit(3);
}

char *getenv(const char *name) {
    uint16_t seg = far_read16(msdos::msdos_segment, 0x2C); // the PSP's environment segment
    if (seg == 0 || !name) return nullptr;
    size_t n = strlen(name);
    for (uint16_t at = 0; at < 0x7FFE && far_read8(seg, at);) { // each NAME=VALUE and its NUL
        uint16_t i = 0;
        while (i < n && far_read8(seg, uint16_t(at + i)) == uint8_t(name[i]))
            i++;
        uint16_t value = uint16_t(at + n + 1);
        bool match = i == n && far_read8(seg, uint16_t(at + n)) == '=';
        while (at < 0x7FFE && far_read8(seg, at))
            at++;
        at++; // past the NUL
        if (!match) continue;
        free(env_value);
        env_value = static_cast<char *>(malloc(size_t(at - value)));
        if (!env_value) return nullptr;
        for (uint16_t k = 0; k < at - value; k++)
            env_value[k] = char(far_read8(seg, uint16_t(value + k)));
        return env_value;
    }
    return nullptr;
}

long strtol(const char *s, char **end, int base) {
    return long(convert(s, end, base, true));
}

unsigned long strtoul(const char *s, char **end, int base) {
    return convert(s, end, base, false);
}

int atoi(const char *s) {
    return int(strtol(s, nullptr, 10));
}

long atol(const char *s) {
    return strtol(s, nullptr, 10);
}

int abs(int v) {
    return v < 0 ? -v : v;
}

long labs(long v) {
    return v < 0 ? -v : v;
}

} // extern "C"
