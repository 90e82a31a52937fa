// FILE streams over DOS file handles. A stream either reads or writes. Text streams carry out
// the DOS rules: CR LF reads as LF, the first Ctrl-Z ends the text, LF is written as CR LF.
// A failed write is sticky: later writes, the flush and the close fail too, so a full disk is
// never reported as success.
#include "platform/msdos/dosint.h"
#include "platform/msdos/libc/stdio_impl.h"

#include <cerrno>
#include <cstring>

using msdos::dos_call;
using msdos::near;
using msdos::regs;

enum : uint8_t {
    F_READ = 0x01,
    F_WRITE = 0x02,
    F_TEXT = 0x04,
    F_EOF = 0x08,   // the end was met
    F_ERROR = 0x10, // a read or write failed
    F_CTRLZ = 0x20, // a text stream met its Ctrl-Z: nothing more until a seek
};

struct msdos_file {
    int16_t handle;  // DOS handle; -1 while the slot is free
    uint8_t flags;   // F_ bits
    int16_t pushed;  // a byte given back by ungetc, or -1
    uint16_t pos;    // reading: next byte in buf
    uint16_t len;    // reading: bytes in buf; writing: bytes waiting in buf
    uint16_t size;   // size of buf; 0 for the unbuffered console streams
    uint8_t *buf;    // the stream's buffer
    int write_errno; // the first write failure, repeated by every later write
};

namespace {

constexpr int STREAM_SLOTS = 2; // the program keeps at most two files open at a time
constexpr uint16_t BUFFER_SIZE = 256; // small: every byte of the segment counts

uint8_t buffers[STREAM_SLOTS][BUFFER_SIZE];
msdos_file slots[STREAM_SLOTS];
msdos_file console[3] = {
    {0, F_READ | F_TEXT, -1, 0, 0, 0, nullptr, 0},
    {1, F_WRITE | F_TEXT, -1, 0, 0, 0, nullptr, 0},
    {2, F_WRITE | F_TEXT, -1, 0, 0, 0, nullptr, 0},
};

// Writes n bytes to the handle; false (errno set) when DOS fails or writes fewer: a full disk.
bool handle_write(int16_t handle, const uint8_t *data, uint16_t n) {
    if (n == 0) return true;
    regs r;
    r.eax = 0x4000;
    r.ebx = uint16_t(handle);
    r.ecx = n;
    r.edx = near(data);
    if (!dos_call(r)) return false;
    if (r.ax() != n) {
        errno = ENOSPC;
        return false;
    }
    return true;
}

// Bytes read, 0 at the end, -1 on a failure (errno set).
int handle_read(int16_t handle, uint8_t *data, uint16_t n) {
    regs r;
    r.eax = 0x3F00;
    r.ebx = uint16_t(handle);
    r.ecx = n;
    r.edx = near(data);
    if (!dos_call(r)) return -1;
    return r.ax();
}

bool handle_seek(int16_t handle, long offset, int whence, long *result) {
    regs r;
    r.eax = 0x4200 | uint8_t(whence);
    r.ebx = uint16_t(handle);
    r.ecx = uint32_t(offset) >> 16;
    r.edx = uint32_t(offset) & 0xFFFF;
    if (!dos_call(r)) return false;
    *result = long(uint32_t(r.dx()) << 16 | r.ax());
    return true;
}

bool handle_close(int16_t handle) {
    regs r;
    r.eax = 0x3E00;
    r.ebx = uint16_t(handle);
    return dos_call(r);
}

bool fail_write(FILE *f, int err) {
    f->flags |= F_ERROR;
    if (!f->write_errno) f->write_errno = err;
    errno = f->write_errno;
    return false;
}

bool flush_buffer(FILE *f) {
    if (f->write_errno) return fail_write(f, f->write_errno);
    uint16_t n = f->len;
    f->len = 0;
    if (!handle_write(f->handle, f->buf, n)) return fail_write(f, errno);
    return true;
}

// The bytes of a write, with LF as CR LF in text streams. Unbuffered streams gather them in a
// small block so that a line goes to DOS in one call.
bool put_bytes(FILE *f, const uint8_t *data, size_t n) {
    if (!(f->flags & F_WRITE)) {
        f->flags |= F_ERROR;
        errno = EBADF;
        return false;
    }
    if (f->write_errno) return fail_write(f, f->write_errno);
    uint8_t local[128];
    uint8_t *out = f->size ? f->buf : local;
    uint16_t room = f->size ? f->size : uint16_t(sizeof local);
    uint16_t &fill = f->len;
    for (size_t i = 0; i < n; i++) {
        if (fill + 2 > room) {
            if (f->size) {
                if (!flush_buffer(f)) return false;
            } else {
                uint16_t k = fill;
                fill = 0;
                if (!handle_write(f->handle, local, k)) return fail_write(f, errno);
            }
        }
        if (data[i] == '\n' && (f->flags & F_TEXT)) out[fill++] = '\r';
        out[fill++] = data[i];
    }
    if (!f->size) {
        uint16_t k = fill;
        fill = 0;
        if (!handle_write(f->handle, local, k)) return fail_write(f, errno);
    }
    return true;
}

// Next byte of the file as stored: 0..255, or -1 at the end or on a failure.
int raw_get(FILE *f) {
    if (f->pos == f->len) {
        uint8_t one;
        uint8_t *into = f->size ? f->buf : &one;
        int n = handle_read(f->handle, into, f->size ? f->size : 1);
        if (n <= 0) {
            f->flags |= n < 0 ? F_ERROR : F_EOF;
            f->pos = f->len = 0;
            return -1;
        }
        if (!f->size) return one;
        f->pos = 0;
        f->len = uint16_t(n);
    }
    return f->buf[f->pos++];
}

// A byte after a CR, looked at without taking it unless it is LF; -2 when nothing follows.
int peek_for_lf(FILE *f) {
    if (f->size == 0) return -2; // unbuffered: the console; no look-ahead
    if (f->pos == f->len) {
        int n = handle_read(f->handle, f->buf, f->size);
        if (n <= 0) return -2;
        f->pos = 0;
        f->len = uint16_t(n);
    }
    if (f->buf[f->pos] == '\n') {
        f->pos++;
        return '\n';
    }
    return -2;
}

int get_byte(FILE *f) {
    if (!(f->flags & F_READ)) {
        f->flags |= F_ERROR;
        errno = EBADF;
        return EOF;
    }
    if (f->pushed >= 0) {
        int c = f->pushed;
        f->pushed = -1;
        return c;
    }
    if (f->flags & F_CTRLZ) return EOF;
    int c = raw_get(f);
    if (c < 0 || !(f->flags & F_TEXT)) return c;
    if (c == 26) {
        f->flags |= F_CTRLZ | F_EOF;
        return EOF;
    }
    if (c == '\r' && peek_for_lf(f) == '\n') return '\n';
    return c;
}

bool parse_mode(const char *mode, uint8_t *flags, bool *append) {
    *append = false;
    switch (mode ? mode[0] : 0) {
    case 'r': *flags = F_READ; break;
    case 'w': *flags = F_WRITE; break;
    case 'a':
        *flags = F_WRITE;
        *append = true;
        break;
    default: return false;
    }
    *flags |= F_TEXT;
    for (const char *p = mode + 1; *p; p++) {
        if (*p == 'b')
            *flags &= uint8_t(~F_TEXT);
        else if (*p != 't')
            return false; // no "+": a stream reads or writes
    }
    return true;
}

FILE *free_slot() {
    for (int i = 0; i < STREAM_SLOTS; i++)
        if (slots[i].handle < 0) return &slots[i];
    errno = EMFILE;
    return nullptr;
}

FILE *attach(FILE *f, int16_t handle, uint8_t flags) {
    int slot = int(f - slots);
    *f = msdos_file{handle, flags, -1, 0, 0, BUFFER_SIZE, buffers[slot], 0};
    return f;
}

} // namespace

extern "C" {

FILE *const stdin = &console[0];
FILE *const stdout = &console[1];
FILE *const stderr = &console[2];

FILE *fopen(const char *path, const char *mode) {
    uint8_t flags;
    bool append;
    if (!path || !parse_mode(mode, &flags, &append)) {
        errno = EINVAL;
        return nullptr;
    }
    FILE *f = free_slot();
    if (!f) return nullptr;
    regs r;
    r.edx = near(path);
    if (flags & F_READ) {
        r.eax = 0x3D00; // open for reading
    } else if (append) {
        r.eax = 0x3D01; // open for writing; created below when it is not there
    } else {
        r.eax = 0x3C00; // create or truncate, normal attributes
        r.ecx = 0;
    }
    if (!dos_call(r)) {
        if (!append || errno != ENOENT) return nullptr;
        r = regs();
        r.eax = 0x3C00;
        r.edx = near(path);
        if (!dos_call(r)) return nullptr;
    }
    int16_t handle = int16_t(r.ax());
    long end;
    if (append && !handle_seek(handle, 0, SEEK_END, &end)) {
        int saved = errno;
        handle_close(handle);
        errno = saved;
        return nullptr;
    }
    return attach(f, handle, flags);
}

int fflush(FILE *f) {
    if (!f) {
        int result = 0;
        for (auto &s : slots)
            if (s.handle >= 0 && fflush(&s) != 0) result = EOF;
        return result;
    }
    if (!(f->flags & F_WRITE) || f->size == 0) return 0;
    return flush_buffer(f) ? 0 : EOF;
}

int fclose(FILE *f) {
    if (!f || f->handle < 0) {
        errno = EBADF;
        return EOF;
    }
    if (f < slots || f >= slots + STREAM_SLOTS) return fflush(f); // the console stays open
    int result = fflush(f);
    int saved = errno;
    if (!handle_close(f->handle)) {
        result = EOF;
        saved = errno;
    }
    f->handle = -1;
    errno = saved;
    return result;
}

size_t fwrite(const void *data, size_t size, size_t count, FILE *f) {
    if (size == 0 || count == 0) return 0;
    return put_bytes(f, static_cast<const uint8_t *>(data), size * count) ? count : 0;
}

size_t fread(void *data, size_t size, size_t count, FILE *f) {
    if (size == 0 || count == 0) return 0;
    uint8_t *out = static_cast<uint8_t *>(data);
    size_t total = size * count, n = 0;
    while (n < total) {
        int c = get_byte(f);
        if (c < 0) break;
        out[n++] = uint8_t(c);
    }
    return n / size;
}

int fgetc(FILE *f) {
    return get_byte(f);
}

int getc(FILE *f) {
    return get_byte(f);
}

int getchar() {
    return get_byte(stdin);
}

int ungetc(int c, FILE *f) {
    if (c == EOF || f->pushed >= 0) return EOF;
    f->pushed = int16_t(uint8_t(c));
    f->flags &= uint8_t(~F_EOF);
    return uint8_t(c);
}

char *fgets(char *buffer, int size, FILE *f) {
    if (size <= 0) return nullptr;
    int n = 0;
    while (n < size - 1) {
        int c = get_byte(f);
        if (c < 0) break;
        buffer[n++] = char(c);
        if (c == '\n') break;
    }
    if (n == 0) return nullptr;
    buffer[n] = 0;
    return buffer;
}

int fputc(int c, FILE *f) {
    uint8_t b = uint8_t(c);
    return put_bytes(f, &b, 1) ? b : EOF;
}

int putc(int c, FILE *f) {
    return fputc(c, f);
}

int putchar(int c) {
    return fputc(c, stdout);
}

int fputs(const char *s, FILE *f) {
    return put_bytes(f, reinterpret_cast<const uint8_t *>(s), strlen(s)) ? 0 : EOF;
}

int puts(const char *s) {
    return fputs(s, stdout) == 0 && fputc('\n', stdout) != EOF ? 0 : EOF;
}

// Positions are those of the file as stored, in text streams too.
long ftell(FILE *f) {
    long here;
    if (!handle_seek(f->handle, 0, SEEK_CUR, &here)) return -1;
    if (f->flags & F_WRITE) return here + f->len;
    return here - (f->len - f->pos) - (f->pushed >= 0 ? 1 : 0);
}

int fseek(FILE *f, long offset, int whence) {
    if (whence < SEEK_SET || whence > SEEK_END) {
        errno = EINVAL;
        return -1;
    }
    if ((f->flags & F_WRITE) && fflush(f) != 0) return -1;
    if (whence == SEEK_CUR && (f->flags & F_READ)) {
        offset -= (f->len - f->pos) + (f->pushed >= 0 ? 1 : 0);
    }
    long result;
    if (!handle_seek(f->handle, offset, whence, &result)) return -1;
    f->pos = f->len = 0;
    f->pushed = -1;
    f->flags &= uint8_t(~(F_EOF | F_CTRLZ));
    return 0;
}

void rewind(FILE *f) {
    fseek(f, 0, SEEK_SET);
    f->flags &= uint8_t(~F_ERROR);
}

int feof(FILE *f) {
    return (f->flags & F_EOF) != 0;
}

int ferror(FILE *f) {
    return (f->flags & F_ERROR) != 0;
}

void clearerr(FILE *f) {
    f->flags &= uint8_t(~(F_EOF | F_ERROR));
}

int remove(const char *path) {
    regs r;
    r.eax = 0x4100;
    r.edx = near(path);
    return dos_call(r) ? 0 : -1;
}

int rename(const char *from, const char *to) {
    regs r;
    r.eax = 0x5600;
    r.edx = near(from);
    r.edi = near(to);
    return dos_call(r) ? 0 : -1;
}

} // extern "C"

int16_t msdos_file_handle(FILE *f) {
    return f->handle;
}

FILE *msdos_fdopen(int16_t handle, const char *mode) {
    uint8_t flags;
    bool append;
    if (!parse_mode(mode, &flags, &append)) {
        errno = EINVAL;
        return nullptr;
    }
    FILE *f = free_slot();
    return f ? attach(f, handle, flags) : nullptr;
}

void msdos_stdio_init() {
    for (auto &s : slots)
        s.handle = -1;
}

void msdos_stdio_flush_all() {
    fflush(nullptr);
}
