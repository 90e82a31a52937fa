// The COM ports as the program finds them: chips on the I/O bus and the BIOS data area's COM
// table filled from TALLIVER_COM1 .. TALLIVER_COM4, and the refusal of a bad value.
#include "layer/machine.h"
#include "platform/bus/bus.h"
#include "platform/host/serial_line.h"
#include "platform/host/wait.h"
#include "platform/pc_machine/serial_wiring.h"
#include "tests/platform/host/serial_helpers.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <pty.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace serial_test;

namespace {

void set_wiring(const char *com1, const char *com2, const char *com3, const char *com4) {
    const char *values[] = {com1, com2, com3, com4};
    for (int i = 0; i < 4; i++) {
        std::string var = "TALLIVER_COM" + std::to_string(i + 1);
        if (values[i])
            setenv(var.c_str(), values[i], 1);
        else
            unsetenv(var.c_str());
    }
}

bool uart_present(uint16_t base) { // the program's presence test
    uint8_t v = io_in(uint16_t(base + 3));
    io_out(uint16_t(base + 3), uint8_t(v ^ 0x80));
    uint8_t w = io_in(uint16_t(base + 3));
    io_out(uint16_t(base + 3), v);
    return w != v;
}

struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() { socketpair(AF_UNIX, SOCK_STREAM, 0, fd); }
    ~SocketPair() {
        close(fd[0]);
        close(fd[1]);
    }
    std::string value() const { return "fd:" + std::to_string(fd[0]); }
};

TEST(SerialWiring, ChipsAndComTableFollowTheVariables) {
    SocketPair com1, com3;
    set_wiring(com1.value().c_str(), "none", com3.value().c_str(), nullptr);
    host::WiringError error;
    ASSERT_TRUE(pc::wire_serial_ports(host::wiring_from_env(), error)) << error.text;

    EXPECT_EQ(far_read16(0x40, 0), 0x3F8);
    EXPECT_EQ(far_read16(0x40, 2), 0);
    EXPECT_EQ(far_read16(0x40, 4), 0x3E8);
    EXPECT_EQ(far_read16(0x40, 6), 0);
    EXPECT_TRUE(uart_present(0x3F8));
    EXPECT_FALSE(uart_present(0x2F8));
    EXPECT_TRUE(uart_present(0x3E8));
    EXPECT_FALSE(uart_present(0x2E8));

    // A byte written goes out before the program sleeps; a byte from the line shows in LSR.
    io_out(0x3F8, 'Q');
    host::sleep_until_ready(0);
    EXPECT_EQ(read_fd(com1.fd[1], 1), "Q");
    write_fd(com3.fd[1], "R");
    bool ready = false;
    for (int i = 0; i < 200000 && !ready; i++)
        ready = io_in(0x3E8 + 5) & 0x01;
    ASSERT_TRUE(ready);
    EXPECT_EQ(io_in(0x3E8), 'R');

    set_wiring("none", nullptr, nullptr, nullptr); // wired again: every port absent
    ASSERT_TRUE(pc::wire_serial_ports(host::wiring_from_env(), error)) << error.text;
    EXPECT_EQ(far_read16(0x40, 0), 0);
    EXPECT_FALSE(uart_present(0x3F8));
    EXPECT_EQ(io_in(0x3FD), 0xFF);
}

TEST(SerialWiring, BadValueStopsTheWiring) {
    SocketPair com1;
    set_wiring(com1.value().c_str(), "tcp:nowhere", "none", "none");
    host::WiringError error;
    EXPECT_FALSE(pc::wire_serial_ports(host::wiring_from_env(), error));
    EXPECT_EQ(error.text.rfind("TALLIVER_COM2=tcp:nowhere: ", 0), 0u) << error.text;
    EXPECT_FALSE(error.option);
}

// The probe wires the ports as the program does at start; returns its status and stderr.
int run_probe(const char *com1, bool as_nobody, std::string &err) {
    int p[2];
    if (pipe(p) != 0) return -1;
    pid_t child = fork();
    if (child == 0) {
        dup2(p[1], STDERR_FILENO);
        close(p[0]);
        close(p[1]);
        set_wiring(com1, "none", "none", "none");
        // Opened before the privileges go: the build tree may lie in a directory that nobody
        // cannot enter (a clone in a fresh mktemp -d is mode 0700).
        int probe = open(WIRING_PROBE, O_RDONLY | O_CLOEXEC);
        if (probe < 0) _exit(97);
        if (as_nobody && getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(99);
        char *const args[] = {const_cast<char *>(WIRING_PROBE), nullptr};
        fexecve(probe, args, environ);
        _exit(98);
    }
    close(p[1]);
    err = read_fd(p[0], 4096);
    close(p[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SerialWiring, ProgramStopsWithStatus2AndOneLine) {
    std::string err;
    EXPECT_EQ(run_probe("fd:x", false, err), 2);
    EXPECT_EQ(err, "TALLIVER_COM1=fd:x: expected fd:N with a descriptor number N\n");

    // A device in use: this process holds the pty's slave as a serial line.
    int master, slave;
    char name[PATH_MAX];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    close(slave);
    {
        std::string error;
        bool absent;
        auto held = host::open_serial_line("TALLIVER_COM1", name, error, absent);
        ASSERT_TRUE(held) << error;
        EXPECT_EQ(run_probe(name, false, err), 2);
        EXPECT_EQ(err.rfind(std::string("TALLIVER_COM1=") + name + ": ", 0), 0u) << err;
        EXPECT_NE(err.find("in use by another program"), std::string::npos) << err;
    }

    // Unreadable: the device belongs to root; the probe runs as nobody (or the device is made
    // unreadable when the tests do not run as root).
    if (getuid() != 0) chmod(name, 0);
    EXPECT_EQ(run_probe(name, true, err), 2) << err;
    EXPECT_NE(err.find("Permission denied; the user may need to join the group"), std::string::npos)
        << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    close(master);
}

} // namespace
