// The printf family: one formatter writing into a sink that is either a buffer or a stream.
// Conversions d i u x X o c s p %, flags - 0 + space #, width and precision (also *), and the
// length modifiers hh h l z t j; long is 32 bits, as int is.
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

struct sink {
    char *buffer;    // snprintf: the caller's buffer, or null
    size_t room;     // snprintf: its size
    FILE *stream;    // fprintf: the stream, or null
    char block[128]; // fprintf: bytes gathered before they go to the stream
    size_t fill;     // bytes in block
    size_t total;    // every byte produced, written or not
    bool failed;     // the stream refused a write
};

void flush(sink &s) {
    if (s.stream && s.fill) {
        if (fwrite(s.block, 1, s.fill, s.stream) != s.fill) s.failed = true;
        s.fill = 0;
    }
}

void put(sink &s, char c) {
    if (s.stream) {
        if (s.fill == sizeof s.block) flush(s);
        s.block[s.fill++] = c;
    } else if (s.buffer && s.total + 1 < s.room) {
        s.buffer[s.total] = c;
    }
    s.total++;
}

void put_repeat(sink &s, char c, int n) {
    while (n-- > 0)
        put(s, c);
}

struct conversion {
    bool left, zero, plus, space, alt;
    int width;
    int precision; // -1: none
};

// A number's digits into text (from the end), returning the count.
int digits_of(uint32_t v, unsigned base, bool upper, char *end) {
    const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    int n = 0;
    do {
        *--end = set[v % base];
        v /= base;
        n++;
    } while (v);
    return n;
}

void put_number(sink &s, const conversion &f, uint32_t magnitude, bool negative, unsigned base,
                bool upper) {
    char text[16];
    int n = digits_of(magnitude, base, upper, text + sizeof text);
    const char *digits = text + sizeof text - n;
    if (f.precision == 0 && magnitude == 0) n = 0; // "%.0d" of 0 prints nothing
    char sign = negative ? '-' : f.plus ? '+' : f.space ? ' ' : 0;
    const char *prefix = "";
    if (f.alt && magnitude != 0 && base == 16) prefix = upper ? "0X" : "0x";
    if (f.alt && base == 8 && (f.precision <= n)) prefix = "0";
    int zeros = f.precision > n ? f.precision - n : 0;
    int body = (sign ? 1 : 0) + int(strlen(prefix)) + zeros + n;
    int pad = f.width > body ? f.width - body : 0;
    if (f.zero && !f.left && f.precision < 0) {
        zeros += pad;
        pad = 0;
    }
    if (!f.left) put_repeat(s, ' ', pad);
    if (sign) put(s, sign);
    for (const char *p = prefix; *p; p++)
        put(s, *p);
    put_repeat(s, '0', zeros);
    for (int i = 0; i < n; i++)
        put(s, digits[i]);
    if (f.left) put_repeat(s, ' ', pad);
}

void put_text(sink &s, const conversion &f, const char *text) {
    if (!text) text = "(null)";
    int n = int(f.precision >= 0 ? strnlen(text, size_t(f.precision)) : strlen(text));
    int pad = f.width > n ? f.width - n : 0;
    if (!f.left) put_repeat(s, ' ', pad);
    for (int i = 0; i < n; i++)
        put(s, text[i]);
    if (f.left) put_repeat(s, ' ', pad);
}

const char *parse_conversion(const char *p, conversion &f, va_list &ap) {
    f = conversion{false, false, false, false, false, 0, -1};
    for (;; p++) {
        if (*p == '-')
            f.left = true;
        else if (*p == '0')
            f.zero = true;
        else if (*p == '+')
            f.plus = true;
        else if (*p == ' ')
            f.space = true;
        else if (*p == '#')
            f.alt = true;
        else
            break;
    }
    if (*p == '*') {
        f.width = va_arg(ap, int);
        if (f.width < 0) {
            f.left = true;
            f.width = -f.width;
        }
        p++;
    } else {
        while (*p >= '0' && *p <= '9')
            f.width = f.width * 10 + (*p++ - '0');
    }
    if (*p == '.') {
        p++;
        f.precision = 0;
        if (*p == '*') {
            f.precision = va_arg(ap, int);
            p++;
        } else {
            while (*p >= '0' && *p <= '9')
                f.precision = f.precision * 10 + (*p++ - '0');
        }
    }
    return p;
}

void format(sink &s, const char *fmt, va_list ap) {
    for (const char *p = fmt; *p; p++) {
        if (*p != '%') {
            put(s, *p);
            continue;
        }
        conversion f;
        p = parse_conversion(p + 1, f, ap);
        int length = 0; // -2 hh, -1 h, 0 int, 1 long and its kin
        for (;; p++) {
            if (*p == 'h')
                length--;
            else if (*p == 'l' || *p == 'z' || *p == 't' || *p == 'j')
                length = 1;
            else
                break;
        }
        switch (*p) {
        case 'd':
        case 'i': {
            int32_t v = length > 0 ? int32_t(va_arg(ap, long)) : int32_t(va_arg(ap, int));
            if (length == -1) v = int16_t(v);
            if (length <= -2) v = int8_t(v);
            bool negative = v < 0;
            put_number(s, f, negative ? 0u - uint32_t(v) : uint32_t(v), negative, 10, false);
            break;
        }
        case 'u':
        case 'x':
        case 'X':
        case 'o': {
            uint32_t v = length > 0 ? uint32_t(va_arg(ap, unsigned long))
                                    : uint32_t(va_arg(ap, unsigned int));
            if (length == -1) v = uint16_t(v);
            if (length <= -2) v = uint8_t(v);
            unsigned base = *p == 'u' ? 10 : *p == 'o' ? 8 : 16;
            put_number(s, f, v, false, base, *p == 'X');
            break;
        }
        case 'p': {
            conversion g = f;
            g.alt = true;
            put_number(s, g, uint32_t(uintptr_t(va_arg(ap, void *))), false, 16, false);
            break;
        }
        case 'c': {
            char text[2] = {char(va_arg(ap, int)), 0};
            conversion g = f;
            g.precision = 1;
            if (text[0] == 0) { // a NUL character is written, not taken as the end
                put_repeat(s, ' ', f.left ? 0 : f.width - 1);
                put(s, 0);
                put_repeat(s, ' ', f.left ? f.width - 1 : 0);
            } else {
                put_text(s, g, text);
            }
            break;
        }
        case 's': put_text(s, f, va_arg(ap, const char *)); break;
        case '%': put(s, '%'); break;
        case 0: return; // a lone % at the end
        default:        // unknown conversion: shown as written
            put(s, '%');
            put(s, *p);
            break;
        }
    }
}

int to_stream(FILE *f, const char *fmt, va_list ap) {
    sink s{};
    s.stream = f;
    format(s, fmt, ap);
    flush(s);
    return s.failed ? -1 : int(s.total);
}

int to_buffer(char *buffer, size_t size, const char *fmt, va_list ap) {
    sink s{};
    s.buffer = buffer;
    s.room = size;
    format(s, fmt, ap);
    if (buffer && size > 0) buffer[s.total < size ? s.total : size - 1] = 0;
    return int(s.total);
}

} // namespace

extern "C" {

int vfprintf(FILE *f, const char *fmt, va_list ap) {
    return to_stream(f, fmt, ap);
}

int vprintf(const char *fmt, va_list ap) {
    return to_stream(stdout, fmt, ap);
}

int vsnprintf(char *buffer, size_t size, const char *fmt, va_list ap) {
    return to_buffer(buffer, size, fmt, ap);
}

int vsprintf(char *buffer, const char *fmt, va_list ap) {
    return to_buffer(buffer, size_t(-1) / 2, fmt, ap);
}

int printf(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = to_stream(stdout, fmt, ap);
    va_end(ap);
    return n;
}

int fprintf(FILE *f, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = to_stream(f, fmt, ap);
    va_end(ap);
    return n;
}

int snprintf(char *buffer, size_t size, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = to_buffer(buffer, size, fmt, ap);
    va_end(ap);
    return n;
}

int sprintf(char *buffer, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    int n = to_buffer(buffer, size_t(-1) / 2, fmt, ap);
    va_end(ap);
    return n;
}

} // extern "C"
