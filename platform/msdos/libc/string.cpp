// String and memory functions, and the messages of the error numbers.
#include <cerrno>
#include <cstdint>
#include <cstring>

extern "C" {

int errno;

void *memcpy(void *to, const void *from, size_t n) {
    uint8_t *d = static_cast<uint8_t *>(to);
    const uint8_t *s = static_cast<const uint8_t *>(from);
    while (n--)
        *d++ = *s++;
    return to;
}

void *memmove(void *to, const void *from, size_t n) {
    uint8_t *d = static_cast<uint8_t *>(to);
    const uint8_t *s = static_cast<const uint8_t *>(from);
    if (d <= s || d >= s + n) return memcpy(to, from, n);
    while (n--)
        d[n] = s[n];
    return to;
}

void *memset(void *to, int c, size_t n) {
    uint8_t *d = static_cast<uint8_t *>(to);
    while (n--)
        *d++ = uint8_t(c);
    return to;
}

int memcmp(const void *a, const void *b, size_t n) {
    const uint8_t *x = static_cast<const uint8_t *>(a), *y = static_cast<const uint8_t *>(b);
    for (; n; n--, x++, y++)
        if (*x != *y) return *x - *y;
    return 0;
}

void *memchr(const void *s, int c, size_t n) {
    const uint8_t *p = static_cast<const uint8_t *>(s);
    for (; n; n--, p++)
        if (*p == uint8_t(c)) return const_cast<uint8_t *>(p);
    return nullptr;
}

size_t strlen(const char *s) {
    const char *p = s;
    while (*p)
        p++;
    return size_t(p - s);
}

size_t strnlen(const char *s, size_t max) {
    size_t n = 0;
    while (n < max && s[n])
        n++;
    return n;
}

char *strcpy(char *to, const char *from) {
    char *d = to;
    while ((*d++ = *from++)) {
    }
    return to;
}

char *strncpy(char *to, const char *from, size_t n) {
    size_t i = 0;
    for (; i < n && from[i]; i++)
        to[i] = from[i];
    for (; i < n; i++)
        to[i] = 0;
    return to;
}

char *strcat(char *to, const char *from) {
    strcpy(to + strlen(to), from);
    return to;
}

char *strncat(char *to, const char *from, size_t n) {
    char *d = to + strlen(to);
    while (n-- && *from)
        *d++ = *from++;
    *d = 0;
    return to;
}

int strcmp(const char *a, const char *b) {
    for (; *a && *a == *b; a++, b++) {
    }
    return uint8_t(*a) - uint8_t(*b);
}

int strncmp(const char *a, const char *b, size_t n) {
    for (; n; n--, a++, b++) {
        if (*a != *b) return uint8_t(*a) - uint8_t(*b);
        if (!*a) return 0;
    }
    return 0;
}

char *msdos_strchr(const char *s, int c) {
    for (;; s++) {
        if (*s == char(c)) return const_cast<char *>(s);
        if (!*s) return nullptr;
    }
}

char *msdos_strrchr(const char *s, int c) {
    const char *found = nullptr;
    for (;; s++) {
        if (*s == char(c)) found = s;
        if (!*s) return const_cast<char *>(found);
    }
}

char *strstr(const char *haystack, const char *needle) {
    size_t n = strlen(needle);
    for (; *haystack; haystack++)
        if (strncmp(haystack, needle, n) == 0) return const_cast<char *>(haystack);
    return n == 0 ? const_cast<char *>(haystack) : nullptr;
}

size_t strspn(const char *s, const char *accept) {
    size_t n = 0;
    while (s[n] && msdos_strchr(accept, s[n]))
        n++;
    return n;
}

size_t strcspn(const char *s, const char *reject) {
    size_t n = 0;
    while (s[n] && !msdos_strchr(reject, s[n]))
        n++;
    return n;
}

// The same texts as the Linux build shows for the numbers this library sets.
char *strerror(int number) {
    static const struct {
        int number;
        const char *text;
    } messages[] = {
        {0, "Success"},
        {EPERM, "Operation not permitted"},
        {ENOENT, "No such file or directory"},
        {EINTR, "Interrupted system call"},
        {EIO, "Input/output error"},
        {ENXIO, "No such device or address"},
        {EBADF, "Bad file descriptor"},
        {ENOMEM, "Cannot allocate memory"},
        {EACCES, "Permission denied"},
        {EFAULT, "Bad address"},
        {EBUSY, "Device or resource busy"},
        {EEXIST, "File exists"},
        {EXDEV, "Invalid cross-device link"},
        {ENODEV, "No such device"},
        {ENOTDIR, "Not a directory"},
        {EISDIR, "Is a directory"},
        {EINVAL, "Invalid argument"},
        {ENFILE, "Too many open files in system"},
        {EMFILE, "Too many open files"},
        {EFBIG, "File too large"},
        {ENOSPC, "No space left on device"},
        {ESPIPE, "Illegal seek"},
        {EROFS, "Read-only file system"},
        {EDOM, "Numerical argument out of domain"},
        {ERANGE, "Numerical result out of range"},
        {ENAMETOOLONG, "File name too long"},
        {ENOSYS, "Function not implemented"},
        {ENOTEMPTY, "Directory not empty"},
    };
    for (const auto &m : messages)
        if (m.number == number) return const_cast<char *>(m.text);
    return const_cast<char *>("Unknown error");
}

} // extern "C"
