// Each kind of host serial line on real host objects: socket pairs, pseudo-terminals, TCP on
// 127.0.0.1 with a port picked at run time, and cables under a private temporary directory.
#include "platform/host/serial_backend.h"
#include "platform/host/serial_line.h"
#include "tests/platform/host/serial_helpers.h"
#include "tests/platform/host/tty_speed.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace serial_test;
using LinePtr = std::unique_ptr<host::SerialLine>;

namespace {

LinePtr open_line(const std::string &value, std::string *error_out = nullptr) {
    std::string error;
    bool absent;
    LinePtr line = host::open_serial_line("TALLIVER_COM2", value, error, absent);
    if (error_out) *error_out = error;
    return line;
}

// Services the lines until done() holds; false when the bound passed.
bool until(const std::function<bool()> &done, std::initializer_list<host::SerialLine *> lines) {
    for (int i = 0; i < WAIT_MS / 5; i++) {
        for (auto *line : lines)
            line->service();
        if (done()) return true;
        usleep(5000);
    }
    return false;
}

short events_of(host::SerialLine &line, int *fd = nullptr) {
    short events = 0;
    int f = line.wait_fd(events);
    if (fd) *fd = f;
    return f >= 0 ? events : short(-1);
}

bool nodelay(int fd) {
    int on = 0;
    socklen_t len = sizeof on;
    return getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len) == 0 && on;
}

// ---- wiring values ----

struct Refusal {
    const char *value;
    const char *reason; // part of the message
};

const Refusal refusals[] = {
    {"", "not a serial line"},
    {"bogus", "not a serial line"},
    {"COM1", "not a serial line"},
    {"cable:", "cable name"},
    {"cable:a/b", "cable name"},
    {"cable:.hidden", "cable name"},
    {"cable:white space", "cable name"},
    {"tcp:localhost", "tcp:HOST:PORT"},
    {"tcp::5000", "tcp:HOST:PORT"},
    {"tcp:localhost:0", "tcp:HOST:PORT"},
    {"tcp:localhost:65536", "tcp:HOST:PORT"},
    {"tcp:localhost:80x", "tcp:HOST:PORT"},
    {"tcp:::1:5000", "tcp:HOST:PORT"},
    {"tcp:no-such-host.invalid:5000", "cannot find host"},
    {"listen:", "listen:[HOST:]PORT"},
    {"listen:http", "listen:[HOST:]PORT"},
    {"dosbox:localhost", "dosbox:HOST:PORT"},
    {"dosbox:localhost:0", "dosbox:HOST:PORT"},
    {"dosbox:no-such-host.invalid:5000", "cannot find host"},
    {"dosbox-listen:", "dosbox-listen:[HOST:]PORT"},
    {"dosbox-listen:x:y", "dosbox-listen:[HOST:]PORT"},
    {"fd:", "fd:N"},
    {"fd:x", "fd:N"},
    {"fd:-3", "fd:N"},
    {"fd:1", "terminal"},
    {"fd:999999", "not open"},
    {"pty:", "pty:PATH"},
};

TEST(SerialValues, MalformedAreRefusedWithOneLine) {
    for (const Refusal &r : refusals) {
        std::string error;
        bool absent = true;
        LinePtr line = host::open_serial_line("TALLIVER_COM2", r.value, error, absent);
        EXPECT_FALSE(line) << r.value;
        EXPECT_FALSE(absent) << r.value;
        EXPECT_EQ(error.rfind(std::string("TALLIVER_COM2=") + r.value + ": ", 0), 0u) << error;
        EXPECT_NE(error.find(r.reason), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST(SerialValues, NoneIsAbsent) {
    std::string error = "x";
    bool absent = false;
    EXPECT_FALSE(host::open_serial_line("TALLIVER_COM3", "none", error, absent));
    EXPECT_TRUE(absent);
    EXPECT_EQ(error, "");
}

// ---- fd:N ----

TEST(FdLine, SocketPairBothWaysThenPeerCloses) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    LinePtr line = open_line("fd:" + std::to_string(sv[0]));
    ASSERT_TRUE(line);
    write_fd(sv[1], "hello\xff");
    EXPECT_EQ(receive(*line, 6), "hello\xff");
    send(*line, "world");
    EXPECT_EQ(read_fd(sv[1], 5), "world");

    close(sv[1]);
    uint8_t byte, errors;
    EXPECT_FALSE(line->read_byte(&byte, &errors));
    EXPECT_EQ(events_of(*line), -1); // a closed peer must not wake every sleep
    const uint8_t x = 'x';
    EXPECT_EQ(line->write(&x, 1), 1u); // dropped, never blocking
    line.reset();
    close(sv[0]);
}

TEST(FdLine, RefusesWhatIsNeitherSocketNorTerminal) {
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    std::string error;
    EXPECT_FALSE(open_line("fd:" + std::to_string(p[0]), &error));
    EXPECT_NE(error.find("neither a socket nor a terminal"), std::string::npos) << error;
    close(p[0]);
    close(p[1]);
}

// ---- device paths, on pseudo-terminals ----

struct Pty {
    int master = -1, slave = -1;
    std::string path;
    Pty() {
        char name[PATH_MAX];
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
    }
    void close_slave() {
        if (slave >= 0) close(slave);
        slave = -1;
    }
    ~Pty() {
        close_slave();
        if (master >= 0) close(master);
    }
};

TEST(DeviceLine, PtyPairRawSpeedAndExclusive) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    LinePtr line = open_line(pty.path);
    ASSERT_TRUE(line);
    pty.close_slave();

    // Raw both ways: 0377 (doubled by the error marking), CR, LF, ^C, ^S pass as they are.
    const std::string bytes = std::string("A\xff\r\n\x03\x13", 6) + std::string(1, '\0') + "z";
    write_fd(pty.master, bytes);
    std::string got;
    for (size_t i = 0; i < bytes.size(); i++) {
        std::string one = receive(*line, 1);
        got += one;
    }
    EXPECT_EQ(got, bytes);

    // Runs of plain bytes come at once and stop at a marked byte (here a doubled 0377), which
    // read_byte takes; nothing is lost or reordered between the two.
    write_fd(pty.master, std::string("run\xff"
                                     "end",
                                     7));
    std::string calls;
    ASSERT_TRUE(until(
        [&] {
            uint8_t run[16], b = 0, e = 0;
            int n = line->read_run(run, sizeof run);
            if (n > 0)
                calls += "[" + std::string(reinterpret_cast<char *>(run), size_t(n)) + "]";
            else if (n == 0 && line->read_byte(&b, &e))
                calls += "<" + std::to_string(b) + ">";
            return calls.size() >= 15;
        },
        {line.get()}));
    EXPECT_EQ(calls, "[run]<255>[end]");
    send(*line, "out\n\r\xff");
    EXPECT_EQ(read_fd(pty.master, 6), "out\n\r\xff");

    line->set_speed(12800);
    EXPECT_EQ(tty_speed(pty.master), 12800u);
    line->set_speed(115200);
    EXPECT_EQ(tty_speed(pty.master), 115200u);
    line->set_modem(true, true); // a pty has no modem lines; this must simply do nothing

    std::string error;
    EXPECT_FALSE(open_line(pty.path, &error));
    EXPECT_NE(error.find("in use by another program"), std::string::npos) << error;
    EXPECT_EQ(error.rfind("TALLIVER_COM2=" + pty.path + ": ", 0), 0u) << error;
}

TEST(DeviceLine, ErrorMarksFromTheDriver) {
    // What the driver hands over with PARMRK: 0377 0377 is a plain 0377, 0377 0 x is x with an
    // error, anything else is itself. In `decoded`, '!' follows a byte that came with an error.
    using namespace std::string_literals;
    const std::pair<std::string, std::string> cases[] = {
        {"ab"s, "ab"s},
        {"\xff\xff"s, "\xff"s},
        {"\xff\x00q"s, "q!"s},
        {"a\xff\x00\x00z"s, "a\0!z"s},
        {"\xff\xff\xff\x00\xff"s, "\xff\xff!"s},
    };
    for (const auto &[raw, decoded] : cases) {
        host::serial::MarkDecoder d;
        std::string out;
        for (char c : raw) {
            uint8_t byte;
            bool marked;
            if (d.feed(uint8_t(c), &byte, &marked))
                out += marked ? std::string{char(byte), '!'} : std::string{char(byte)};
        }
        EXPECT_EQ(out, decoded);
    }
}

TEST(DeviceLine, MissingDeviceIsAnUnpluggedCable) {
    TempDir dir;
    std::string path = dir.path + "/ttyUSB9";
    LinePtr line = open_line(path);
    ASSERT_TRUE(line); // not there yet: the chip is there, nothing arrives
    uint8_t byte, errors;
    EXPECT_FALSE(line->read_byte(&byte, &errors));
    const uint8_t x = 'x';
    EXPECT_EQ(line->write(&x, 1), 1u);

    for (int round = 0; round < 2; round++) { // plugged in, and again after being unplugged
        auto pty = std::make_unique<Pty>();
        pty->close_slave();
        unlink(path.c_str());
        ASSERT_EQ(symlink(pty->path.c_str(), path.c_str()), 0);
        // Bytes from before the port was opened are stale and flushed: wait for the open.
        ASSERT_TRUE(until([&] { return events_of(*line) != -1; }, {line.get()})) << round;
        write_fd(pty->master, "up");
        EXPECT_EQ(receive(*line, 2), "up") << round;
        send(*line, "ok");
        EXPECT_EQ(read_fd(pty->master, 2), "ok") << round;
        pty.reset(); // unplugged: the line notices on its next read
        EXPECT_FALSE(line->read_byte(&byte, &errors));
        EXPECT_FALSE(line->read_byte(&byte, &errors));
    }
}

TEST(DeviceLine, RefusesWhatCannotBeOpened) {
    TempDir dir;
    std::string file = dir.path + "/plain";
    close(open(file.c_str(), O_CREAT | O_WRONLY, 0600));
    std::string error;
    EXPECT_FALSE(open_line(file, &error));
    EXPECT_NE(error.find("not a serial device"), std::string::npos) << error;

    // A pty whose master never unlocked it: the device is there and refuses to open, for root
    // as well.
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    char name[PATH_MAX];
    ASSERT_EQ(ptsname_r(master, name, sizeof name), 0);
    EXPECT_FALSE(open_line(name, &error));
    EXPECT_NE(error.find("cannot open the device: "), std::string::npos) << error;
    close(master);
}

// Permission: root may open anything, so the attempt runs in a child that drops to nobody.
TEST(DeviceLine, PermissionDeniedNamesTheGroup) {
    Pty pty;
    ASSERT_GE(pty.master, 0);
    struct stat st;
    ASSERT_EQ(stat(pty.path.c_str(), &st), 0);
    const group *g = getgrgid(st.st_gid);
    std::string group_name = g ? g->gr_name : std::to_string(st.st_gid);
    if (getuid() != 0) {
        ASSERT_EQ(chmod(pty.path.c_str(), 0), 0);
    }

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t child = fork();
    if (child == 0) {
        close(p[0]);
        if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(3);
        std::string error;
        LinePtr line = open_line(pty.path, &error);
        if (write(p[1], error.data(), error.size()) < 0) _exit(4);
        _exit(line ? 1 : 0);
    }
    close(p[1]);
    std::string error = read_fd(p[0], 4096);
    close(p[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << error;
    EXPECT_NE(error.find("Permission denied"), std::string::npos) << error;
    EXPECT_NE(error.find("join the group \"" + group_name + "\""), std::string::npos) << error;
}

// ---- pty:PATH ----

TEST(PtyLine, LinkedDeviceComesAndGoes) {
    TempDir dir;
    std::string link = dir.path + "/ttyV0";
    LinePtr line = open_line("pty:" + link);
    ASSERT_TRUE(line);
    char target[PATH_MAX];
    ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(target, size_t(n)).rfind("/dev/pts/", 0), 0u);
    EXPECT_EQ(events_of(*line), -1); // nobody has it open: no wake-ups
    send(*line, "lost");             // dropped: nobody there

    for (int round = 0; round < 2; round++) {
        int client = open(link.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(client, 0);
        write_fd(client, "hi\r\n\xff");
        EXPECT_EQ(receive(*line, 5), "hi\r\n\xff") << round;
        send(*line, "yo\n");
        EXPECT_EQ(read_fd(client, 3), "yo\n") << round;
        close(client);
        EXPECT_TRUE(until(
            [&] {
                uint8_t b, e;
                return !line->read_byte(&b, &e) && events_of(*line) == -1;
            },
            {line.get()}));
    }
    line.reset();
    struct stat st;
    EXPECT_NE(lstat(link.c_str(), &st), 0); // the link goes with the line
}

TEST(PtyLine, RefusesToReplaceAFile) {
    TempDir dir;
    std::string path = dir.path + "/precious";
    close(open(path.c_str(), O_CREAT | O_WRONLY, 0600));
    std::string error;
    EXPECT_FALSE(open_line("pty:" + path, &error));
    EXPECT_NE(error.find("not a symbolic link"), std::string::npos) << error;
    struct stat st;
    EXPECT_EQ(lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

// ---- tcp: and listen: ----

TEST(TcpLines, ConnectListenDropAndReconnect) {
    uint16_t port = free_tcp_port();
    std::string rest = "127.0.0.1:" + std::to_string(port);
    LinePtr server = open_line("listen:" + rest);
    ASSERT_TRUE(server);
    int listen_fd;
    events_of(*server, &listen_fd);

    for (int round = 0; round < 2; round++) { // a dropped peer is accepted again
        LinePtr client = open_line("tcp:" + rest);
        ASSERT_TRUE(client);
        ASSERT_TRUE(until([&] { return events_of(*client) == POLLIN; }, {client.get()}));
        send(*client, "ping");
        EXPECT_EQ(receive(*server, 4), "ping") << round;
        send(*server, "pong");
        EXPECT_EQ(receive(*client, 4), "pong") << round;
        int fd;
        events_of(*client, &fd);
        EXPECT_TRUE(nodelay(fd));
        events_of(*server, &fd);
        EXPECT_TRUE(nodelay(fd));
    }
    ASSERT_TRUE(until(
        [&] {
            uint8_t b, e;
            int fd;
            server->read_byte(&b, &e);
            events_of(*server, &fd);
            return fd == listen_fd;
        },
        {server.get()}));

    // The listening end goes away and comes back on the same port: the client reconnects.
    LinePtr client = open_line("tcp:" + rest);
    ASSERT_TRUE(until([&] { return events_of(*client) == POLLIN; }, {server.get(), client.get()}));
    server.reset();
    ASSERT_TRUE(until(
        [&] {
            uint8_t b, e;
            client->read_byte(&b, &e);
            return events_of(*client) != POLLIN;
        },
        {client.get()}));
    server = open_line("listen:" + std::to_string(port)); // HOST defaults to 127.0.0.1
    ASSERT_TRUE(server);
    ASSERT_TRUE(until([&] { return events_of(*client) == POLLIN; }, {client.get()}));
    send(*client, "again");
    EXPECT_EQ(receive(*server, 5), "again");
}

TEST(TcpLines, ListenOnAPortInUseIsRefused) {
    uint16_t port = free_tcp_port();
    LinePtr first = open_line("listen:" + std::to_string(port));
    ASSERT_TRUE(first);
    std::string error;
    EXPECT_FALSE(open_line("listen:" + std::to_string(port), &error));
    EXPECT_NE(error.find("cannot listen"), std::string::npos) << error;
}

TEST(TcpLines, PeerThatDoesNotAnswerIsUnplugged) {
    LinePtr client = open_line("tcp:127.0.0.1:" + std::to_string(free_tcp_port()));
    ASSERT_TRUE(client);
    const uint8_t x = 'x';
    EXPECT_EQ(client->write(&x, 1), 1u);
    uint8_t b, e;
    EXPECT_FALSE(client->read_byte(&b, &e));
}

// ---- dosbox: and dosbox-listen: ----

// A plain TCP socket on 127.0.0.1 that plays DOSBox's end.
int tcp_client(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int tcp_listener(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 1) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, 0) == 1;
}

// What the line delivers until `want` bytes came: each byte in hex, a break as "brk".
std::string receive_hex(host::SerialLine &line, size_t want) {
    std::string got;
    size_t n = 0;
    until(
        [&] {
            uint8_t b, e;
            while (n < want && line.read_byte(&b, &e)) {
                char text[8];
                snprintf(text, sizeof text, "%s%02X", n ? " " : "", b);
                got += text;
                if (e == (host::LINE_BREAK | host::LINE_FRAMING))
                    got += " brk";
                else if (e)
                    got += " err";
                n++;
            }
            return n == want;
        },
        {&line});
    return got;
}

TEST(DosboxLines, ListenFramesDataAndPassesTheLines) {
    uint16_t port = free_tcp_port();
    LinePtr line = open_line("dosbox-listen:" + std::to_string(port));
    ASSERT_TRUE(line);
    line->set_modem(true, true);
    EXPECT_EQ(line->modem_lines(), 0) << "no peer yet";

    for (int round = 0; round < 2; round++) { // every new peer is told our state first
        SCOPED_TRACE(round);
        int dosbox = tcp_client(port);
        ASSERT_GE(dosbox, 0);
        ASSERT_TRUE(until([&] { return readable(dosbox); }, {line.get()}));
        EXPECT_EQ(read_fd(dosbox, 2), "\xFF\x03");
        EXPECT_EQ(line->modem_lines(), 0) << "down until DOSBox says otherwise";

        write_fd(dosbox, std::string("\xFF\x01", 2)); // its RTS up: our CTS
        EXPECT_EQ(receive_hex(*line, 0), "");
        until([&] { return line->modem_lines() == host::MODEM_CTS; }, {line.get()});
        EXPECT_EQ(line->modem_lines(), host::MODEM_CTS);
        write_fd(dosbox, std::string("\xFF\x03"
                                     "A\xFF\xFF\xFF\xFF"
                                     "B\xFF",
                                     9));
        write_fd(dosbox, std::string("\x07"
                                     "\xFF\x03"
                                     "C",
                                     4)); // a state byte split in two
        EXPECT_EQ(receive_hex(*line, 6), "41 FF FF 42 00 brk 43");
        EXPECT_EQ(line->modem_lines(), host::MODEM_ALL);

        const uint8_t data[] = {0xFF, 0x00, 0xFF, 0xFF, 0x41};
        EXPECT_EQ(line->write(data, sizeof data), sizeof data);
        line->flush_output();
        EXPECT_EQ(read_fd(dosbox, 8), std::string("\xFF\xFF\x00\xFF\xFF\xFF\xFF\x41", 8));
        line->set_modem(true, false);
        line->set_break(true);
        line->set_break(false);
        line->set_modem(true, true);
        line->set_modem(true, true); // no change: nothing sent
        EXPECT_EQ(read_fd(dosbox, 8), "\xFF\x02\xFF\x06\xFF\x02\xFF\x03");
        EXPECT_FALSE(readable(dosbox));
        close(dosbox);
        ASSERT_TRUE(until(
            [&] {
                uint8_t b, e;
                line->read_byte(&b, &e);
                return line->modem_lines() == 0;
            },
            {line.get()}));
    }
}

TEST(DosboxLines, ConnectSendsOurStateFirst) {
    uint16_t port = free_tcp_port();
    int server = tcp_listener(port);
    ASSERT_GE(server, 0);
    LinePtr line = open_line("dosbox:127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(line);
    int dosbox = -1;
    ASSERT_TRUE(
        until([&] { return (dosbox = accept(server, nullptr, nullptr)) >= 0; }, {line.get()}));
    ASSERT_TRUE(until([&] { return readable(dosbox); }, {line.get()}));
    EXPECT_EQ(read_fd(dosbox, 2), std::string("\xFF\x00", 2)); // DTR and RTS still off
    write_fd(dosbox, std::string("\xFF\x02"
                                 "x",
                                 3));
    EXPECT_EQ(receive_hex(*line, 1), "78");
    EXPECT_EQ(line->modem_lines(), host::MODEM_DSR | host::MODEM_DCD);
    close(dosbox);
    close(server);
}

// A peer that floods the line with state bytes: each look takes in a bounded part of them and
// reports no byte, and the sleep after it does not wake for the socket, so the program goes on
// with its waits (and its keys and timeouts) as on a quiet line; the data byte behind the flood
// still arrives, a look at a time. (A look that took in the whole flood never came back while
// the peer kept sending.)
TEST(DosboxLines, AFloodOfStateBytesIsTakenALookAtATime) {
    uint16_t port = free_tcp_port();
    LinePtr line = open_line("dosbox-listen:" + std::to_string(port));
    ASSERT_TRUE(line);
    int dosbox = tcp_client(port);
    ASSERT_GE(dosbox, 0);
    ASSERT_TRUE(until([&] { return readable(dosbox); }, {line.get()}));
    EXPECT_EQ(read_fd(dosbox, 2), std::string("\xFF\x00", 2));
    std::string flood;
    for (int i = 0; i < 8192; i++)
        flood += i % 2 ? "\xFF\x01" : "\xFF\x03";
    write_fd(dosbox, flood + "Z"); // 16 KiB of state, then one data byte
    int flooded = 0, looks = 0;
    uint8_t b = 0, e = 0;
    ASSERT_TRUE(until(
        [&] {
            looks++;
            if (line->read_byte(&b, &e)) return true;
            short events = 0;
            line->wait_fd(events);
            if (!(events & POLLIN)) flooded++; // what remains waits for the next look
            return false;
        },
        {line.get()}));
    EXPECT_EQ(b, 'Z');
    EXPECT_EQ(e, 0);
    EXPECT_GE(flooded, 16384 / 1024) << looks << " looks";
    EXPECT_LE(looks, 16384 / 256) << "each look takes in some hundreds of state bytes";
    EXPECT_EQ(line->modem_lines(), host::MODEM_CTS); // the last state byte: its RTS alone
    short events = 0;
    line->wait_fd(events);
    EXPECT_TRUE(events & POLLIN) << "a quiet line wakes the sleep again";
    close(dosbox);
}

// A plain line passes DOSBox's bytes on as they are; only the screen hears of them.
TEST(DosboxLines, PlainTcpLeavesTheFramingInTheData) {
    uint16_t port = free_tcp_port();
    int server = tcp_listener(port);
    ASSERT_GE(server, 0);
    LinePtr line = open_line("tcp:127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(line);
    int dosbox = -1;
    ASSERT_TRUE(
        until([&] { return (dosbox = accept(server, nullptr, nullptr)) >= 0; }, {line.get()}));
    write_fd(dosbox, std::string("\xFF\x03\xFF\xFF"
                                 "A",
                                 5));
    EXPECT_EQ(receive_hex(*line, 5), "FF 03 FF FF 41");
    EXPECT_EQ(line->modem_lines(), host::MODEM_ALL);
    close(dosbox);
    close(server);
}

// ---- cable:NAME ----

class CableLines : public ::testing::Test {
  protected:
    void SetUp() override {
        const char *old = getenv("XDG_RUNTIME_DIR");
        if (old) saved_ = old, had_ = true;
        setenv("XDG_RUNTIME_DIR", runtime_.path.c_str(), 1);
        value_ = "cable:" + unique_name("t");
    }
    void TearDown() override {
        if (had_)
            setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
    void exchange(host::SerialLine &a, host::SerialLine &b, const std::string &tag) {
        send(a, "from a " + tag);
        EXPECT_EQ(receive(b, 7 + tag.size()), "from a " + tag);
        send(b, "from b " + tag);
        EXPECT_EQ(receive(a, 7 + tag.size()), "from b " + tag);
    }
    static void notice_peer_left(host::SerialLine &line) {
        uint8_t b, e;
        EXPECT_FALSE(line.read_byte(&b, &e));
    }
    TempDir runtime_;
    std::string value_, saved_;
    bool had_ = false;
};

TEST_F(CableLines, EitherEndLeavesAndComesBack) {
    LinePtr a = open_line(value_); // listens
    LinePtr b = open_line(value_); // connects
    ASSERT_TRUE(a && b);
    struct stat st;
    ASSERT_EQ(stat((runtime_.path + "/talliver").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    exchange(*b, *a, "1");

    b.reset(); // the connecting end leaves; the other goes silent and waits
    notice_peer_left(*a);
    send(*a, "into the void");
    LinePtr c = open_line(value_);
    ASSERT_TRUE(c);
    exchange(*c, *a, "2");

    a.reset(); // the listening end leaves; the remaining end takes its place
    notice_peer_left(*c);
    LinePtr d = open_line(value_);
    ASSERT_TRUE(d);
    exchange(*d, *c, "3");
}

// The end left behind takes over the cable even while its program does not use the port (at
// its menu, say), so the next copy to open the cable meets it at once.
TEST_F(CableLines, EndLeftBehindTakesOverWithoutBeingRead) {
    LinePtr a = open_line(value_);
    LinePtr b = open_line(value_);
    ASSERT_TRUE(a && b);
    exchange(*b, *a, "1");
    std::string sock = runtime_.path + "/talliver/" + value_.substr(6) + ".sock";
    a.reset(); // the listening end leaves and removes its socket
    struct stat st;
    EXPECT_NE(lstat(sock.c_str(), &st), 0);
    ASSERT_TRUE(until([&] { return lstat(sock.c_str(), &st) == 0; }, {b.get()}));
    LinePtr c = open_line(value_);
    ASSERT_TRUE(c);
    exchange(*c, *b, "2");
}

TEST_F(CableLines, StaleSocketIsReplaced) {
    LinePtr a = open_line(value_);
    ASSERT_TRUE(a);
    // A copy that died without cleaning up leaves its socket behind: simulate with a socket
    // file nobody listens on.
    a.reset();
    std::string name = value_.substr(6);
    std::string sock = runtime_.path + "/talliver/" + name + ".sock";
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, sock.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    close(fd);
    LinePtr b = open_line(value_);
    LinePtr c = open_line(value_);
    ASSERT_TRUE(b && c);
    exchange(*c, *b, "s");
}

TEST_F(CableLines, SharedDirectoryIsRefused) {
    std::string dir = runtime_.path + "/talliver";
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    chmod(dir.c_str(), 0755);
    std::string error;
    EXPECT_FALSE(open_line(value_, &error));
    EXPECT_NE(error.find("not a private directory"), std::string::npos) << error;
}

} // namespace

// Opening a cable clears the cable directory of sockets nobody listens on and lock files
// nobody holds, left by copies that were killed; a cable in use keeps both of its files.
TEST_F(CableLines, StaleSocketsAndLocksAreRemovedLiveOnesStay) {
    const std::string live_name = unique_name("live");
    LinePtr live = open_line("cable:" + live_name); // listening, in use
    ASSERT_TRUE(live);
    std::string dir = runtime_.path + "/talliver";
    // A listener that died without removing its socket, and a lone lock file.
    std::string dead = dir + "/dead.sock";
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    memcpy(addr.sun_path, dead.c_str(), dead.size() + 1);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(fd, 1), 0);
    close(fd);
    for (const char *n : {"/dead.lock", "/lonely.lock"})
        close(open((dir + n).c_str(), O_CREAT | O_WRONLY, 0600));
    // A cable whose joining end holds the lock right now is left alone.
    int busy = open((dir + "/busy.lock").c_str(), O_CREAT | O_RDWR, 0600);
    ASSERT_EQ(flock(busy, LOCK_EX), 0);
    std::vector<std::string> before;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        before.push_back(e.path().filename().string());
    ASSERT_EQ(before.size(), 6u); // live's socket and lock, dead's, lonely, busy

    LinePtr other = open_line(value_);
    ASSERT_TRUE(other);
    std::vector<std::string> after;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        after.push_back(e.path().filename().string());
    std::sort(after.begin(), after.end());
    std::string other_name = value_.substr(6);
    std::vector<std::string> want = {"busy.lock", live_name + ".lock", live_name + ".sock",
                                     other_name + ".lock", other_name + ".sock"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(after, want);
    close(busy);
}
