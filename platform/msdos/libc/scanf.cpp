// fscanf and sscanf: decimal integers (%d %i %u with h or l), characters (%c), words (%s),
// %n and %%, white space in the format skipping any white space. A number out of range takes
// the nearest limit, as strtol does.
#include <cctype>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace {

struct source {
    FILE *stream;     // fscanf
    const char *text; // sscanf
    int consumed;     // characters taken, for %n
    int get() {
        int c = stream ? fgetc(stream) : (*text ? uint8_t(*text++) : EOF);
        if (c != EOF) consumed++;
        return c;
    }
    void unget(int c) {
        if (c == EOF) return;
        consumed--;
        if (stream)
            ungetc(c, stream);
        else
            text--;
    }
};

int skip_space(source &in) {
    int c;
    do
        c = in.get();
    while (c != EOF && isspace(c));
    return c;
}

// A decimal number: optional sign, then digits, within width characters (0: no limit). false
// when no digit came; the character that ended the number is given back.
bool read_number(source &in, int width, bool is_signed, int32_t *out, bool *at_end) {
    int c = skip_space(in);
    *at_end = c == EOF;
    int left = width > 0 ? width : 1 << 30;
    bool negative = false;
    if (c == '-' || c == '+') {
        negative = c == '-';
        if (--left == 0) return false;
        c = in.get();
    }
    uint32_t limit = is_signed ? (negative ? 0x80000000u : 0x7FFFFFFFu) : 0xFFFFFFFFu;
    uint32_t v = 0;
    bool any = false, overflow = false;
    while (c != EOF && isdigit(c)) {
        uint32_t d = uint32_t(c - '0');
        if (v > (limit - d) / 10) overflow = true;
        if (!overflow) v = v * 10 + d;
        any = true;
        if (--left == 0) {
            c = EOF; // the width is used up: nothing to give back
            break;
        }
        c = in.get();
    }
    in.unget(c);
    if (!any) return false;
    if (overflow) v = limit;
    *out = negative ? int32_t(0u - v) : int32_t(v);
    return true;
}

int scan(source &in, const char *fmt, va_list ap) {
    int assigned = 0;
    for (const char *p = fmt; *p; p++) {
        if (isspace(uint8_t(*p))) {
            in.unget(skip_space(in));
            continue;
        }
        if (*p != '%' || p[1] == '%') {
            if (*p == '%') p++;
            int c = in.get();
            if (c != uint8_t(*p)) {
                in.unget(c);
                return (c == EOF && assigned == 0) ? EOF : assigned;
            }
            continue;
        }
        p++;
        bool store = true;
        if (*p == '*') {
            store = false;
            p++;
        }
        int width = 0;
        while (*p >= '0' && *p <= '9')
            width = width * 10 + (*p++ - '0');
        int length = 0;
        for (; *p == 'h' || *p == 'l'; p++)
            length += *p == 'h' ? -1 : 1;
        switch (*p) {
        case 'd':
        case 'i':
        case 'u': {
            int32_t v;
            bool at_end;
            if (!read_number(in, width, *p != 'u', &v, &at_end))
                return (at_end && assigned == 0) ? EOF : assigned;
            if (!store) break;
            if (length > 0)
                *va_arg(ap, long *) = long(v);
            else if (length < 0)
                *va_arg(ap, short *) = short(v);
            else
                *va_arg(ap, int *) = int(v);
            assigned++;
            break;
        }
        case 'c': {
            if (width <= 0) width = 1;
            char *out = store ? va_arg(ap, char *) : nullptr;
            for (int i = 0; i < width; i++) {
                int c = in.get();
                if (c == EOF) return assigned == 0 && i == 0 ? EOF : assigned;
                if (out) out[i] = char(c);
            }
            if (store) assigned++;
            break;
        }
        case 's': {
            int c = skip_space(in);
            if (c == EOF) return assigned == 0 ? EOF : assigned;
            char *out = store ? va_arg(ap, char *) : nullptr;
            int n = 0;
            if (width <= 0) width = 1 << 30;
            while (c != EOF && !isspace(c) && n < width) {
                if (out) out[n] = char(c);
                n++;
                c = n < width ? in.get() : EOF;
            }
            if (n < width) in.unget(c);
            if (out) out[n] = 0;
            if (store) assigned++;
            break;
        }
        case 'n':
            if (store) *va_arg(ap, int *) = in.consumed;
            break;
        default: return assigned; // a conversion this library does not have
        }
    }
    return assigned;
}

} // namespace

extern "C" {

int fscanf(FILE *f, const char *fmt, ...) {
    source in{f, nullptr, 0};
    va_list ap;
    va_start(ap, fmt);
    int n = scan(in, fmt, ap);
    va_end(ap);
    return n;
}

int sscanf(const char *s, const char *fmt, ...) {
    source in{nullptr, s, 0};
    va_list ap;
    va_start(ap, fmt);
    int n = scan(in, fmt, ap);
    va_end(ap);
    return n;
}

} // extern "C"
