// DOSCHECK.COM: the DOS platform and its C library checked inside DOS itself. Each check writes
// one line to RESULT.TXT, "ok NAME" or "FAIL NAME: detail"; "info" lines report what the DOS
// underneath does, and the last line is "done" with the number of failures. The drive it runs
// on holds an empty directory SUB.
#include "layer/dos.h"
#include "platform/msdos/dosint.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static FILE *report;
static int failures;

static void check(const char *name, bool ok, const char *detail = "") {
    if (ok) {
        fprintf(report, "ok %s\n", name);
    } else {
        fprintf(report, "FAIL %s: %s\n", name, detail);
        failures++;
    }
}

static void write_bytes(const char *path, const void *data, size_t n) {
    FILE *f = fopen(path, "wb");
    if (f) {
        fwrite(data, 1, n, f);
        fclose(f);
    }
}

// The whole file as stored, at most size bytes; the count read, or -1.
static long read_bytes(const char *path, char *out, size_t size) {
    FILE *f = fopen(path, "rb");
    if (!f) return -1;
    long n = long(fread(out, 1, size, f));
    fclose(f);
    return n;
}

static void formats() {
    struct row {
        const char *expect;
        int n; // snprintf's result
        char text[40];
    };
    row rows[] = {
        {"  9600", 0, {}},
        {"-0042", 0, {}},
        {"ff|FF", 0, {}},
        {"x|  ab|", 0, {}},
        {"abc", 0, {}},
        {"42%", 0, {}},
        {"       0        0", 0, {}},
        {" -1|-1  |", 0, {}},
        {"-2147483648", 0, {}},
        {"4294967295", 0, {}},
        {"COM1:", 0, {}},
        {"(null)", 0, {}},
    };
    rows[0].n = snprintf(rows[0].text, 40, "%6ld", 9600L);
    rows[1].n = snprintf(rows[1].text, 40, "%05d", -42);
    rows[2].n = snprintf(rows[2].text, 40, "%x|%X", 255, 255);
    rows[3].n = snprintf(rows[3].text, 40, "%c|%4s|", 'x', "ab");
    rows[4].n = snprintf(rows[4].text, 40, "%.3s", "abcdef");
    rows[5].n = snprintf(rows[5].text, 40, "%ld%%", 42L);
    rows[6].n = snprintf(rows[6].text, 40, "%8ld%9ld", 0L, 0L);
    rows[7].n = snprintf(rows[7].text, 40, "%3d|%-4d|", -1, -1);
    rows[8].n = snprintf(rows[8].text, 40, "%ld", LONG_MIN);
    rows[9].n = snprintf(rows[9].text, 40, "%lu", 4294967295UL);
    rows[10].n = snprintf(rows[10].text, 40, "COM%1d:", 1);
    rows[11].n = snprintf(rows[11].text, 40, "%s", static_cast<const char *>(nullptr));
    for (const row &r : rows) {
        char name[64];
        snprintf(name, sizeof name, "snprintf \"%s\"", r.expect);
        check(name, strcmp(r.text, r.expect) == 0 && r.n == int(strlen(r.expect)), r.text);
    }
    char small[5];
    int n = snprintf(small, sizeof small, "abcdefgh");
    check("snprintf truncates and counts", n == 8 && strcmp(small, "abcd") == 0, small);
}

static void scanning() {
    long a = 0, b = 0, c = 0;
    int n = sscanf(" 12\r\n-3\n\t+7", "%ld%ld%ld", &a, &b, &c);
    check("sscanf three numbers over white space", n == 3 && a == 12 && b == -3 && c == 7);
    check("sscanf no number", sscanf("x1", "%ld", &a) == 0);
    check("sscanf empty input is EOF", sscanf("  ", "%ld", &a) == EOF);
    n = sscanf("99999999999", "%ld", &a);
    check("sscanf out of range takes the limit", n == 1 && a == LONG_MAX);
    write_bytes("CFG.TXT", "1\r\n3\r\n", 6);
    FILE *f = fopen("CFG.TXT", "r");
    long v[3] = {-5, -5, -5};
    int got = 0;
    while (f && got < 3 && fscanf(f, "%ld", &v[got]) == 1)
        got++;
    if (f) fclose(f);
    check("fscanf stops at the end", got == 2 && v[0] == 1 && v[1] == 3 && v[2] == -5);
}

static void text_streams() {
    char buf[1100];
    FILE *f = fopen("T.TXT", "w");
    fputs("a\nb\n", f);
    fprintf(f, "%d\n", 7);
    fclose(f);
    long n = read_bytes("T.TXT", buf, sizeof buf);
    check("text write: LF as CR LF", n == 9 && memcmp(buf, "a\r\nb\r\n7\r\n", 9) == 0);

    write_bytes("Z.TXT",
                "AB\r\nD\x1a"
                "E",
                7);
    f = fopen("Z.TXT", "r");
    n = long(fread(buf, 1, sizeof buf, f));
    check("text read: CR LF as LF, Ctrl-Z ends", n == 4 && memcmp(buf, "AB\nD", 4) == 0);
    check("text read: end reported", feof(f) && fgetc(f) == EOF);
    fseek(f, 0, SEEK_END);
    check("ftell at the end gives the stored length", ftell(f) == 7);
    fseek(f, 0, SEEK_SET);
    check("seek to the start reads again", fgetc(f) == 'A');
    fclose(f);

    // A CR at the end of one 512-byte block, its LF at the start of the next.
    memset(buf, 'x', 511);
    memcpy(buf + 511, "\r\ny\ra", 5);
    write_bytes("EDGE.TXT", buf, 516);
    f = fopen("EDGE.TXT", "r");
    char in[1100];
    n = long(fread(in, 1, sizeof in, f));
    fclose(f);
    check("text read: CR LF across a block edge, lone CR kept",
          n == 515 && in[510] == 'x' && memcmp(in + 511, "\ny\ra", 4) == 0);
}

static void binary_streams() {
    unsigned char all[256], back[300];
    for (int i = 0; i < 256; i++)
        all[i] = static_cast<unsigned char>(i);
    write_bytes("ALL.BIN", all, 256);
    long n = read_bytes("ALL.BIN", reinterpret_cast<char *>(back), sizeof back);
    check("binary: every byte value round trip", n == 256 && memcmp(all, back, 256) == 0);
    FILE *f = fopen("ALL.BIN", "rb");
    fseek(f, 200, SEEK_SET);
    check("binary: seek and tell", fgetc(f) == 200 && ftell(f) == 201);
    fseek(f, -1, SEEK_END);
    check("binary: seek from the end", fgetc(f) == 255 && fgetc(f) == EOF && feof(f));
    fclose(f);
}

static void errors() {
    errno = 0;
    FILE *f = fopen("NOSUCH.TXT", "r");
    check("missing file: no stream, ENOENT", !f && errno == ENOENT);
    check("ENOENT message", strcmp(strerror(ENOENT), "No such file or directory") == 0);
    check("EACCES message", strcmp(strerror(EACCES), "Permission denied") == 0);
    check("EMFILE message", strcmp(strerror(EMFILE), "Too many open files") == 0);
    check("ENOSPC message", strcmp(strerror(ENOSPC), "No space left on device") == 0);
    check("unknown number message", strcmp(strerror(12345), "Unknown error") == 0);
    errno = 0;
    f = fopen("NODIR\\X.TXT", "w");
    check("file in a missing directory: ENOENT", !f && errno == ENOENT);
    FILE *open[8];
    int count = 0;
    errno = 0;
    while (count < 8 && (open[count] = fopen("ALL.BIN", "rb")) != nullptr)
        count++;
    check("streams run out with EMFILE", count < 8 && errno == EMFILE);
    while (count > 0)
        fclose(open[--count]);
}

static bool exists(const char *path) {
    uint16_t attrib;
    return dos_get_attributes(path, &attrib) == 0;
}

static void files() {
    write_bytes("OLD.TXT", "old", 3);
    write_bytes("NEW.TXT", "new!", 4);
    errno = 0;
    check("rename onto an existing name: EEXIST",
          dos_rename("NEW.TXT", "OLD.TXT") != 0 && errno == EEXIST);
    char buf[16];
    check("replace puts the new content in place",
          dos_replace("NEW.TXT", "OLD.TXT") == 0 && !exists("NEW.TXT") &&
              read_bytes("OLD.TXT", buf, sizeof buf) == 4 && memcmp(buf, "new!", 4) == 0);
    check("rename to a free name", dos_rename("OLD.TXT", "MOVED.TXT") == 0 && exists("MOVED.TXT"));
    check("delete", dos_delete("MOVED.TXT") == 0 && !exists("MOVED.TXT"));
    errno = 0;
    check("delete a missing file: ENOENT", dos_delete("MOVED.TXT") != 0 && errno == ENOENT);

    char temp[80];
    FILE *f = dos_create_temp("", temp, int16_t(sizeof temp), "wb");
    check("temporary file created in the current directory",
          f && strncmp(temp, "C:\\", 3) == 0 && exists(temp), temp);
    if (f) {
        fputs("temp", f);
        check("commit", dos_commit_file(f) == 0);
        fclose(f);
        check("temporary file takes its name",
              dos_replace(temp, "KEPT.TXT") == 0 && read_bytes("KEPT.TXT", buf, sizeof buf) == 4);
    }
    char small[4];
    f = dos_create_temp("", small, int16_t(sizeof small), "wb");
    check("temporary path that does not fit: no file", !f);
}

static void stamps() {
    write_bytes("STAMP.BIN", "x", 1);
    FILE *f = fopen("STAMP.BIN", "rb");
    const uint16_t date = uint16_t(39 << 9 | 7 << 5 | 8), time = uint16_t(9 << 11 | 10 << 5 | 6);
    check("set file time succeeds", dos_set_file_time(f, date, time) == 0);
    fclose(f);
    f = fopen("STAMP.BIN", "rb");
    uint16_t d = 0, t = 0;
    check("get file time", dos_get_file_time(f, &d, &t) == 0 && d != 0);
    fclose(f);
    fprintf(report, "info stamp honoured %s\n", d == date && t == time ? "yes" : "no");
}

static void search() {
    write_bytes("A1.DAT", "12345", 5);
    write_bytes("A2.DAT", "1", 1);
    write_bytes("B.TXT", "1", 1);
    dos_find_data dta;
    int found = 0;
    bool sizes = true;
    for (int16_t r = dos_find_first("*.DAT", 0, &dta); r == 0; r = dos_find_next(&dta)) {
        found++;
        if (strcmp(dta.name, "A1.DAT") == 0) sizes = sizes && dta.size == 5;
    }
    check("find first/next: the matching files", found == 2 && sizes);
    // Two searches at once, each with its own state.
    dos_find_data one, two;
    bool both = dos_find_first("A?.DAT", 0, &one) == 0 && dos_find_first("B.*", 0, &two) == 0 &&
                dos_find_next(&one) == 0 && dos_find_next(&two) != 0;
    check("two searches keep their own state", both);
    errno = 0;
    check("nothing matches: ENOENT", dos_find_first("*.NONE", 0, &dta) != 0 && errno == ENOENT);
    bool sub = false;
    for (int16_t r = dos_find_first("*", DOS_ATTR_DIRECTORY, &dta); r == 0; r = dos_find_next(&dta))
        if (strcmp(dta.name, "SUB") == 0) sub = (dta.attrib & DOS_ATTR_DIRECTORY) != 0;
    check("directories with the directory bit", sub);
    bool plain = true;
    for (int16_t r = dos_find_first("*.*", 0, &dta); r == 0; r = dos_find_next(&dta))
        if (dta.attrib & DOS_ATTR_DIRECTORY) plain = false;
    check("ordinary search finds no directory", plain);
}

static void drives_and_dirs() {
    char dir[65];
    check("current directory", dos_get_current_dir(dir, 65) == 0 && strcmp(dir, "C:\\") == 0, dir);
    check("change into SUB",
          dos_change_dir("SUB") == 0 && dos_get_current_dir(dir, 65) == 0 &&
              strcmp(dir, "C:\\SUB") == 0,
          dir);
    check("directory too long for the buffer", dos_get_current_dir(dir, 6) != 0);
    check("change back", dos_change_dir("..") == 0 && dos_get_current_dir(dir, 65) == 0 &&
                             strcmp(dir, "C:\\") == 0);
    errno = 0;
    check("missing directory: ENOENT", dos_change_dir("NOWHERE") != 0 && errno == ENOENT);
    check("drive C is current and there", dos_get_drive() == 2 && dos_drive_exists(2));
    check("drive Y is not there", !dos_drive_exists(24) && dos_get_drive() == 2);
    check("PATH from the environment", dos_getenv("PATH") != nullptr);
    check("no such variable", dos_getenv("TALLIVER_NONE") == nullptr);
}

static void heap_and_clock() {
    void *blocks[20];
    bool all = true;
    for (void *&b : blocks)
        all = all && (b = malloc(300)) != nullptr;
    for (void *b : blocks)
        free(b);
    void *big = malloc(20 * 300);
    char *zero = static_cast<char *>(calloc(101, 13));
    bool zeroed = zero != nullptr;
    for (int i = 0; zero && i < 101 * 13; i++)
        zeroed = zeroed && zero[i] == 0;
    check("heap: freed blocks join for a larger one", all && big != nullptr);
    check("calloc zeroes", zeroed);
    free(big);
    free(zero);
    check("heap: too much is refused", malloc(60000) == nullptr);
    dos_time t;
    dos_get_time(&t);
    check("time of day in range",
          t.hour < 24 && t.minute < 60 && t.second < 60 && t.hundredths < 100);
}

static int critical_calls;
static uint16_t critical_device, critical_code;

static void on_critical(uint16_t device_error, uint16_t error_code, const void *) {
    critical_calls++;
    critical_device = device_error;
    critical_code = error_code;
}

// DOS raises int 24h from inside a failing call; raised here directly, the handler must call
// the installed function with the code from DI's low byte, answer "fail" in AL and give every
// other register back.
static void critical_errors() {
    dos_set_critical_handler(on_critical);
    uint32_t a = 0x1A05, b = 0xB0B1, c = 0xC0C1, d = 0xD0D1, si = 0x5152, di = 0x0702;
    asm volatile("int $0x24"
                 : "+a"(a), "+b"(b), "+c"(c), "+d"(d), "+S"(si), "+D"(di)
                 :
                 : "memory", "cc");
    check("int 24h calls the handler with the code",
          critical_calls == 1 && critical_device == 0x1A05 && critical_code == 2);
    check("int 24h answers fail", (a & 0xFFFF) == 0x1A03);
    check("int 24h keeps the other registers",
          b == 0xB0B1 && c == 0xC0C1 && d == 0xD0D1 && si == 0x5152 && di == 0x0702);
    check("critical DOS errors map to errno -1",
          msdos::errno_of(0x13) == -1 && msdos::errno_of(0x15) == -1 &&
              msdos::errno_of(0x1F) == -1 && msdos::errno_of(0x53) == -1 &&
              msdos::errno_of(0x05) == EACCES);
}

int main() {
    report = fopen("RESULT.TXT", "w");
    if (!report) return 1;
    formats();
    scanning();
    text_streams();
    binary_streams();
    errors();
    files();
    stamps();
    search();
    drives_and_dirs();
    heap_and_clock();
    critical_errors();
    fprintf(report, "done %d\n", failures);
    fclose(report);
    return failures ? 1 : 0;
}
