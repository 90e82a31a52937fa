// File streams: the DOS text rules, seeking, write failures, stamps and critical errors.
#include "layer/dos.h"
#include "platform/dos_posix/dos_internal.h"
#include "tests/platform/dos_posix/dos_fakes.h"
#include "tests/support/local_time.h"

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class Streams : public ::testing::Test {
  protected:
    dostest::TempTree t;
    void SetUp() override {
        dostest::use_drives(t.root, t.root);
        dosimpl::set_text_crlf(false);
    }
    void TearDown() override {
        dos_set_critical_handler(nullptr);
        dosimpl::set_text_crlf(false);
    }

    // Reads a whole DOS file through a stream, `chunk` bytes per fread (0: fgetc).
    std::string read_all(const char *path, const char *mode, size_t chunk = 100) {
        FILE *f = dos_fopen(path, mode);
        if (!f) return "(open fails)";
        std::string out;
        if (chunk == 0) {
            for (int c; (c = fgetc(f)) != EOF;)
                out += static_cast<char>(c);
        } else {
            std::vector<char> buf(chunk);
            for (size_t n; (n = fread(buf.data(), 1, chunk, f)) > 0;)
                out.append(buf.data(), n);
        }
        fclose(f);
        return out;
    }
    std::string write_read(const std::string &data, const char *mode) {
        FILE *f = dos_fopen("D:\\OUT.TXT", mode);
        if (!f) return "(open fails)";
        fwrite(data.data(), 1, data.size(), f);
        return fclose(f) == 0 ? t.read("out.txt") : "(close fails)";
    }
};

// What a DOS text read gives for stored bytes.
std::string text_of(const std::string &raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); i++) {
        if (raw[i] == 26) break;
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
        out += raw[i];
    }
    return out;
}

struct Critical {
    int calls = 0;
    uint16_t device_error = 0, code = 0xFFFF;
    const void *header = nullptr;
};
Critical critical;

void record_critical(uint16_t device_error, uint16_t code, const void *header) {
    critical.calls++;
    critical.device_error = device_error;
    critical.code = code;
    critical.header = header;
}

} // namespace

TEST_F(Streams, TextReadTable) {
    struct Case {
        std::string raw, text;
    } cases[] = {
        {"AB\r\nD\x1a"
         "E",
         "AB\nD"},
        {"A\rB", "A\rB"},
        {"A\r", "A\r"},
        {"\r\r\n", "\r\n"},
        {"\n\r\n\n", "\n\n\n"},
        {"\x1a", ""},
        {"", ""},
        {"A\r\x1a\r\n", "A\r"},
    };
    for (const Case &c : cases) {
        t.file("in.txt", c.raw);
        EXPECT_EQ(read_all("D:\\IN.TXT", "r"), c.text);
        EXPECT_EQ(read_all("D:\\IN.TXT", "rb"), c.raw);
    }
}

TEST_F(Streams, TextReadAcrossBufferBoundaries) {
    // CR LF, lone CRs and LFs at every position around the read-ahead and stream buffers.
    std::mt19937 rng(7);
    std::string raw;
    while (raw.size() < 40000) {
        int r = static_cast<int>(rng() % 8);
        raw += r == 0 ? "\r\n" : r == 1 ? "\r" : r == 2 ? "\n" : std::string(1, 'a' + r);
    }
    for (size_t at : {4095u, 4096u, 8191u, 8192u, 12287u})
        raw.replace(at, 2, "\r\n");
    t.file("in.txt", raw);
    std::string want = text_of(raw);
    for (size_t chunk : {0u, 1u, 127u, 128u, 4096u, 10000u})
        EXPECT_EQ(read_all("D:\\IN.TXT", "r", chunk), want) << "chunk " << chunk;
    raw[30000] = 26;
    t.file("in.txt", raw);
    EXPECT_EQ(read_all("D:\\IN.TXT", "r", 128), text_of(raw));
}

// Text is written in the host's form unless DOS line ends were asked for; binary never changes.
TEST_F(Streams, WriteModes) {
    const struct {
        bool crlf;
        const char *mode;
        std::string want;
    } cases[] = {
        {false, "w", "A\nB\r\nC\x1a\n"},
        {false, "wb", "A\nB\r\nC\x1a\n"},
        {true, "w", "A\r\nB\r\r\nC\x1a\r\n"},
        {true, "wb", "A\nB\r\nC\x1a\n"},
    };
    for (const auto &c : cases) {
        dosimpl::set_text_crlf(c.crlf);
        EXPECT_EQ(write_read("A\nB\r\nC\x1a\n", c.mode), c.want) << c.crlf << " " << c.mode;
    }
    std::string lines(3000, '\n');
    dosimpl::set_text_crlf(true); // a block that grows past the conversion buffer
    EXPECT_EQ(write_read(lines, "w").size(), 6000u);
    dosimpl::set_text_crlf(false);
    EXPECT_EQ(write_read(lines, "w"), lines);
}

TEST_F(Streams, LineEndFromTheEnvironment) {
    const struct {
        const char *value; // null: unset
        bool ok, crlf;
    } cases[] = {
        {nullptr, true, false}, {"", true, false},       {"lf", true, false},
        {"LF", true, false},    {"crlf", true, true},    {"CrLf", true, true},
        {"dos", false, false},  {"cr lf", false, false},
    };
    for (const auto &c : cases) {
        if (c.value)
            setenv("TALLIVER_TEXT", c.value, 1);
        else
            unsetenv("TALLIVER_TEXT");
        dosimpl::set_text_crlf(false);
        std::string error;
        EXPECT_EQ(dosimpl::text_form_from_env(error), c.ok) << (c.value ? c.value : "unset");
        EXPECT_EQ(error.empty(), c.ok) << error;
        if (!c.ok) {
            EXPECT_NE(error.find("TALLIVER_TEXT"), std::string::npos) << error;
        }
        EXPECT_EQ(write_read("A\nB", "w"), c.crlf ? "A\r\nB" : "A\nB")
            << (c.value ? c.value : "unset");
    }
    unsetenv("TALLIVER_TEXT");
}

TEST_F(Streams, SeekGivesTheStoredLength) {
    t.file("in.txt", "AB\r\nCD\r\n\x1aXYZ");
    for (const char *mode : {"r", "rb"}) {
        FILE *f = dos_fopen("D:\\IN.TXT", mode);
        ASSERT_TRUE(f);
        char buf[32];
        EXPECT_EQ(fread(buf, 1, 3, f), 3u);
        ASSERT_EQ(fseek(f, 0, SEEK_END), 0);
        EXPECT_EQ(ftell(f), 12) << mode;
        ASSERT_EQ(fseek(f, 0, SEEK_SET), 0);
        size_t n = fread(buf, 1, sizeof buf, f);
        EXPECT_EQ(std::string(buf, n), std::string(mode) == "r" ? "AB\nCD\n" : t.read("in.txt"));
        ftell(f); // a tell after the Ctrl-Z: the text stays ended
        EXPECT_EQ(fread(buf, 1, sizeof buf, f), 0u);
        ASSERT_EQ(fseek(f, 0, SEEK_SET), 0); // again from the start after the Ctrl-Z
        n = fread(buf, 1, sizeof buf, f);
        EXPECT_EQ(n, std::string(mode) == "r" ? 6u : 12u);
        fclose(f);
    }
}

TEST_F(Streams, OpenFailures) {
    t.dir("Sub");
    ASSERT_EQ(mkfifo(t.at("fifo").c_str(), 0600), 0);
    struct Case {
        const char *path, *mode;
        int err;
    } cases[] = {
        {"D:\\MISSING.TXT", "r", ENOENT}, {"D:\\NODIR\\NEW.TXT", "w", ENOENT},
        {"D:\\SUB", "r", EISDIR},         {"D:\\SUB", "w", EISDIR},
        {"D:\\FIFO", "r", EACCES}, // would block; never a stream
        {"D:\\FIFO", "w", EACCES},        {"D:\\X.TXT", "a", EINVAL},
        {"D:\\X.TXT", "r+", EINVAL},      {"D:\\A+B", "w", EINVAL},
    };
    for (const Case &c : cases) {
        errno = 0;
        EXPECT_EQ(dos_fopen(c.path, c.mode), nullptr) << c.path << " " << c.mode;
        EXPECT_EQ(errno, c.err) << c.path << " " << c.mode;
    }
}

TEST_F(Streams, DiskFullIsReported) {
    for (const char *mode : {"w", "wb"}) {
        FILE *f = dos_fopen("C:\\DEV\\FULL", mode);
        ASSERT_TRUE(f) << strerror(errno);
        EXPECT_EQ(fwrite("data\n", 1, 5, f), 5u); // buffered so far
        errno = 0;
        EXPECT_NE(fflush(f), 0);
        EXPECT_EQ(errno, ENOSPC);
        EXPECT_TRUE(ferror(f));
        std::string big(100000, 'x');
        EXPECT_LT(fwrite(big.data(), 1, big.size(), f), big.size());
        EXPECT_NE(dos_commit_file(f), 0);
        errno = 0;
        EXPECT_NE(fclose(f), 0) << mode; // the close repeats the failure
        EXPECT_EQ(errno, ENOSPC);
    }
    // A failure the program did not look at still fails the close.
    FILE *f = dos_fopen("C:\\DEV\\FULL", "wb");
    ASSERT_TRUE(f);
    std::string big(100000, 'x');
    fwrite(big.data(), 1, big.size(), f);
    EXPECT_NE(fclose(f), 0);
}

TEST_F(Streams, StampsRoundTrip) {
    const uint16_t date = (31 << 9) | (7 << 5) | 14, time = (13 << 11) | (45 << 5) | 29;
    FILE *f = dos_fopen("D:\\STAMP.DAT", "wb");
    ASSERT_TRUE(f);
    fputs("before", f);
    ASSERT_EQ(dos_set_file_time(f, date, time), 0);
    fputs("after the stamp", f); // later writes and the close keep it
    ASSERT_EQ(fclose(f), 0);
    struct stat st;
    ASSERT_EQ(stat(t.at("stamp.dat").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, dosimpl::unpack_time(date, time));
    f = dos_fopen("D:\\STAMP.DAT", "r");
    ASSERT_TRUE(f);
    uint16_t d = 0, tm = 0;
    ASSERT_EQ(dos_get_file_time(f, &d, &tm), 0);
    EXPECT_EQ(d, date);
    EXPECT_EQ(tm, time);
    const uint16_t date2 = (10 << 9) | (1 << 5) | 1; // 1 January 1990, 00:00:00
    ASSERT_EQ(dos_set_file_time(f, date2, 0), 0);    // on a stream open for reading
    ASSERT_EQ(dos_get_file_time(f, &d, &tm), 0);
    EXPECT_EQ(d, date2);
    EXPECT_EQ(tm, 0);
    fclose(f);
    EXPECT_EQ(t.read("stamp.dat"), "beforeafter the stamp");
    EXPECT_NE(dos_get_file_time(stdin, &d, &tm), 0);
}

TEST_F(Streams, PackedTimesTable) {
    uint16_t d, t2;
    dosimpl::pack_time(support::local_time(1970, 1, 1, 0, 0, 0), &d,
                       &t2); // before 1980: the earliest DOS stamp
    EXPECT_EQ(d, (0 << 9) | (1 << 5) | 1);
    EXPECT_EQ(t2, 0);
    dosimpl::pack_time(support::local_time(2099, 12, 31, 23, 59, 59), &d, &t2);
    EXPECT_EQ(d, (119 << 9) | (12 << 5) | 31);
    EXPECT_EQ(t2, (23 << 11) | (59 << 5) | 29);
}

TEST(CriticalErrors, MappingTable) {
    struct Case {
        int host_errno, code;
    } cases[] = {
        {EROFS, 0},   {ENOMEDIUM, 2}, {ENXIO, 2},   {ENODEV, 2},  {EIO, 12},
        {ENOENT, -1}, {EACCES, -1},   {ENOSPC, -1}, {EEXIST, -1}, {EMFILE, -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(dosimpl::critical_code(c.host_errno), c.code) << strerror(c.host_errno);
}

TEST(CriticalErrors, HandlerGetsTheCodeAndTheCallFails) {
    critical = Critical();
    dos_set_critical_handler(record_critical);
    EXPECT_EQ(dosimpl::fail(EROFS, 3, true), -1);
    EXPECT_EQ(errno, -1);
    EXPECT_EQ(critical.calls, 1);
    EXPECT_EQ(critical.code, 0);
    EXPECT_EQ(critical.device_error & 0xFF, 3);        // the drive
    EXPECT_EQ(critical.device_error & 0x0100, 0x0100); // a write
    EXPECT_NE(critical.header, nullptr);
    EXPECT_EQ(dosimpl::fail(ENOSPC, 3, true), -1); // an ordinary failure keeps its errno
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_EQ(critical.calls, 1);
    dos_set_critical_handler(nullptr);
}

TEST_F(Streams, ReadFaultIsAGeneralFailure) {
    critical = Critical();
    dos_set_critical_handler(record_critical);
    // Reading the start of our own address space fails with EIO on the host.
    FILE *f = dos_fopen("C:\\PROC\\SELF\\MEM", "rb");
    ASSERT_TRUE(f) << strerror(errno);
    char buf[16];
    errno = 0;
    EXPECT_EQ(fread(buf, 1, sizeof buf, f), 0u);
    EXPECT_TRUE(ferror(f));
    EXPECT_EQ(errno, -1);
    EXPECT_EQ(critical.code, 12);
    fclose(f);
}

TEST_F(Streams, ReadOnlyFileSystemIsWriteProtected) {
    t.dir("ro");
    std::string ro = t.at("ro");
    int status = dostest::in_child([&] {
        if (unshare(geteuid() == 0 ? CLONE_NEWNS : CLONE_NEWUSER | CLONE_NEWNS) != 0) return 77;
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
        if (mount("none", ro.c_str(), "tmpfs", MS_RDONLY, nullptr) != 0) return 77;
        critical = Critical();
        dos_set_critical_handler(record_critical);
        if (dos_fopen("D:\\RO\\NEW.TXT", "w")) return 1;
        if (errno != -1 || critical.calls != 1 || critical.code != 0) return 2;
        return 0;
    });
    if (status == 77) GTEST_SKIP() << "no private mount namespace here";
    EXPECT_EQ(status, 0);
}

TEST_F(Streams, PermissionDeniedKeepsTheHostError) {
    t.dir("locked");
    ASSERT_EQ(chmod(t.root.c_str(), 0755), 0);
    ASSERT_EQ(chmod(t.at("locked").c_str(), 0555), 0);
    int status = dostest::as_user([] {
        critical = Critical();
        dos_set_critical_handler(record_critical);
        if (dos_fopen("D:\\LOCKED\\NEW.TXT", "w")) return 1;
        if (errno != EACCES || critical.calls != 0) return 2;
        return std::strcmp(strerror(errno), "Permission denied") == 0 ? 0 : 3;
    });
    EXPECT_EQ(status, 0);
}
