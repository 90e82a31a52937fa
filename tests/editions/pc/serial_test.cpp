// The PC serial layer on the PC's 8250 model, behind a line the test plays: register sequences
// in a fixed text form, the presence test, status values and the poll limits.
#include "common/app.h"
#include "layer/layer.h"
#include "layer/machine.h"
#include "pc/serial.h"
#include "platform/host/line_port.h"
#include "platform/pc_machine/uart8250.h"
#include "tests/editions/pc/pc_fakes.h"
#include "tests/platform/host/sim_clock.h"
#include "tests/support/script_line.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

// A byte that arrives with line errors: its LINE_* bits above the byte.
constexpr uint16_t FE = host::LINE_FRAMING << 8, OE = host::LINE_OVERRUN << 8,
                   PE = host::LINE_PARITY << 8, BRK = host::LINE_BREAK << 8;

// One COM port: the 8250 model on a host port whose line the test plays, seen through a probe
// that logs every register access ("out 3FB 80", "in 3FD") and keeps what each read of the line
// status register gave.
class Com : public bus::IoDevice {
  public:
    Com(uint16_t base, Log *log)
        : base_(base), log_(log), line_(new support::ScriptLine(&events_)),
          port_(std::unique_ptr<host::SerialLine>(line_), 8), chip_(port_) {
        line_->fd = -1; // the host's sleeps wait on time alone
    }
    uint8_t io_read(uint16_t offset) override {
        if (log_) log_->push_back(entry("in", offset, -1));
        uint8_t v = chip_.io_read(offset);
        if (offset == pc::UART_LSR) lsr_seen.push_back(v);
        return v;
    }
    void io_write(uint16_t offset, uint8_t value) override {
        if (log_) log_->push_back(entry("out", offset, value));
        chip_.io_write(offset, value);
    }

    // Bytes arrive on the line (the LINE_* errors above each byte), and the host's sleep wakes
    // for them, as it does while the program waits.
    void arrive(std::initializer_list<uint16_t> bytes) { arrive(std::vector<uint16_t>(bytes)); }
    void arrive(const std::vector<uint16_t> &bytes) {
        for (uint16_t b : bytes)
            line_->incoming.push_back({uint8_t(b), uint8_t(b >> 8)});
        short events = 0;
        port_.wait_source(events);
    }
    // The line stops taking bytes while one waits to go out: the transmitter is busy until
    // the line takes bytes again (full = false) and the port next tries.
    void hold_transmitter() {
        line_->full = true;
        chip_.io_write(pc::UART_RBR, 'h');
        port_.flush();
    }
    // Nothing waits on the line, nothing in the receive register.
    void drain() {
        line_->incoming.clear();
        chip_.io_read(pc::UART_RBR);
    }
    std::vector<uint8_t> sent() { // what went out on the line, once the port hands it on
        port_.flush();
        return line_->sent;
    }
    support::ScriptLine &line() { return *line_; }
    pc::Uart8250 &chip() { return chip_; } // the chip without the probe
    const pc::Uart8250Regs &regs() const { return chip_.regs(); }

    std::vector<uint8_t> lsr_seen;

  private:
    std::string entry(const char *dir, uint16_t offset, int value) const {
        char text[32];
        if (value < 0)
            snprintf(text, sizeof text, "%s %03X", dir, unsigned(base_ + offset));
        else
            snprintf(text, sizeof text, "%s %03X %02X", dir, unsigned(base_ + offset), value);
        return text;
    }
    uint16_t base_;
    Log *log_;
    std::string events_;
    support::ScriptLine *line_; // owned by port_
    host::LinePort port_;
    pc::Uart8250 chip_;
};

class PcSerial : public ::testing::Test {
  protected:
    void SetUp() override {
        pcfake::reset();
        settings = {0, 3, 2};
        // BIOS table: COM1 at 0x3F8, the others absent.
        far_write16(0x0040, 0, 0x3F8);
        com1 = add_uart(0x3F8);
        port_open();
        log.clear();
    }
    void TearDown() override { bus::unmap_all(); }
    Com *add_uart(uint16_t base) {
        uarts.push_back(std::make_unique<Com>(base, &log));
        bus::map_io(base, 8, uarts.back().get());
        return uarts.back().get();
    }
    testclock::SimClock clock; // the ports': a poll limit's wait passes at once
    Log log;
    std::vector<std::unique_ptr<Com>> uarts;
    Com *com1 = nullptr;
};

Log open_sequence(const char *base_hex, const char *divisor) {
    std::string b(base_hex);
    auto reg = [&](int off) {
        char t[8];
        snprintf(t, sizeof t, "%03X", unsigned(std::stoul(b, nullptr, 16) + off));
        return std::string(t);
    };
    return {"out " + reg(1) + " 00",
            "out " + reg(4) + " 10",
            "out " + reg(3) + " 80",
            "out " + reg(1) + " 00",
            "out " + reg(0) + " " + divisor,
            "out " + reg(3) + " 03",
            "in " + reg(0),
            "in " + reg(0),
            "out " + reg(4) + " 03"};
}

TEST_F(PcSerial, OpenProgramsTheDivisor) {
    struct Case {
        int16_t speed;
        const char *divisor;
    } cases[] = {{0, "60"}, {3, "0C"}, {4, "09"}, {5, "06"}, {8, "01"}};
    for (const Case &c : cases) {
        log.clear();
        settings.speed = c.speed;
        port_open();
        EXPECT_EQ(log, open_sequence("3F8", c.divisor)) << "speed " << c.speed;
        EXPECT_EQ(com1->regs().dlm, 0);
        EXPECT_EQ(com1->regs().lcr, 0x03);
        EXPECT_EQ(com1->regs().mcr, 0x03);
        EXPECT_EQ(com1->regs().ier, 0);
    }
}

TEST_F(PcSerial, OpenDropsWhatTheReceiverHolds) {
    com1->arrive({'x'});
    io_in(0x3FD); // the chip takes the byte: its receive register is full
    port_open();
    EXPECT_FALSE(com1->regs().lsr & pc::LSR_DR);
    EXPECT_EQ(port_status(), 0);
}

TEST_F(PcSerial, BaseFromTheBiosTableElseTheDefault) {
    struct Case {
        int16_t port;
        uint16_t bios_word;
        const char *base;
    } cases[] = {{1, 0, "2F8"}, {1, 0x2E8, "2E8"}, {2, 0, "3E8"}, {3, 0, "2E8"}, {0, 0, "3F8"}};
    for (const Case &c : cases) {
        far_write16(0x0040, uint16_t(2 * c.port), c.bios_word);
        log.clear();
        settings.port = c.port;
        settings.speed = 3;
        Com probe(uint16_t(std::stoul(c.base, nullptr, 16)), &log);
        bus::map_io(uint16_t(std::stoul(c.base, nullptr, 16)), 8, &probe);
        port_open();
        EXPECT_EQ(log, open_sequence(c.base, "0C")) << c.port << " " << c.bios_word;
        bus::unmap_all();
        bus::map_io(0x3F8, 8, com1);
    }
}

TEST_F(PcSerial, OutOfRangeSettingsProgramNothing) {
    for (settings_record s : {settings_record{4, 3, 2}, settings_record{-1, 3, 2},
                              settings_record{0, 9, 2}, settings_record{0, -1, 2}}) {
        settings = s;
        port_open();
    }
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(uart_present(4), 0);
    EXPECT_EQ(uart_present(-1), 0);
    EXPECT_TRUE(log.empty());
}

TEST_F(PcSerial, Loopback) {
    port_loopback(1);
    port_loopback(2); // changes nothing
    EXPECT_EQ(com1->regs().mcr, 0x10);
    port_put(65);
    EXPECT_EQ(port_get(), 65);
    EXPECT_TRUE(com1->sent().empty());
    port_loopback(0);
    EXPECT_EQ(com1->regs().mcr, 0x03);
    port_loopback(-1);
    port_put(66);
    EXPECT_EQ(com1->sent(), std::vector<uint8_t>{66});
    EXPECT_EQ(log[0], "out 3FC 10");
    int mcr_writes = 0;
    for (const std::string &e : log)
        mcr_writes += e.rfind("out 3FC", 0) == 0;
    EXPECT_EQ(mcr_writes, 2);
}

TEST_F(PcSerial, PutWaitsForTheTransmitter) {
    com1->hold_transmitter();
    com1->line().full = false;
    port_put(0x1FF); // only the low 8 bits go out
    ASSERT_GE(log.size(), 3u);
    Log want(log.size() - 1, "in 3FD");
    want.push_back("out 3F8 FF");
    EXPECT_EQ(log, want);
    // Every status read found the transmitter busy but the last.
    ASSERT_EQ(com1->lsr_seen.size(), log.size() - 1);
    for (size_t i = 0; i + 1 < com1->lsr_seen.size(); i++)
        EXPECT_FALSE(com1->lsr_seen[i] & pc::LSR_THRE) << "read " << i;
    EXPECT_TRUE(com1->lsr_seen.back() & pc::LSR_THRE);
    EXPECT_EQ(com1->sent(), (std::vector<uint8_t>{'h', 0xFF}));
}

// What the line brings (or a busy transmitter, or an error left from loopback), the line status
// the chip shows for it, and what port_status makes of that.
struct StatusCase {
    const char *name;
    std::vector<uint16_t> arriving;
    bool transmitter_busy;
    bool loopback_overrun_read; // two bytes looped back, the second read: an error with no byte
    uint8_t lsr;
    int16_t status;
};

TEST_F(PcSerial, StatusFromLineStatus) {
    const StatusCase cases[] = {
        {"nothing", {}, false, false, 0x60, 0},
        {"transmitter busy", {}, true, false, 0x00, 0},
        {"an error with no byte", {}, false, true, 0x62, 0},
        {"a byte", {'A'}, false, false, 0x61, 1},
        {"a byte, transmitter busy", {'A'}, true, false, 0x01, 1},
        {"parity error not looked at", {'A' | PE}, false, false, 0x65, 1},
        {"break alone not looked at", {0 | BRK}, false, false, 0x71, 1},
        {"overrun", {'A' | OE}, false, false, 0x63, -1},
        {"framing error", {'A' | FE}, false, false, 0x69, -1},
        {"overrun and framing error", {'A' | OE | FE}, false, false, 0x6B, -1},
    };
    for (const StatusCase &c : cases) {
        bus::unmap_all();
        uarts.clear();
        com1 = add_uart(0x3F8);
        if (c.transmitter_busy) com1->hold_transmitter();
        if (c.loopback_overrun_read) {
            com1->chip().io_write(pc::UART_MCR, pc::MCR_LOOP);
            com1->chip().io_write(pc::UART_RBR, 'A');
            com1->chip().io_write(pc::UART_RBR, 'B');
            com1->chip().io_read(pc::UART_RBR);
        }
        com1->arrive(c.arriving);
        EXPECT_EQ(port_status(), c.status) << c.name;
        ASSERT_EQ(com1->lsr_seen.size(), 1u) << c.name;
        EXPECT_EQ(com1->lsr_seen[0], c.lsr) << c.name;
    }
}

TEST_F(PcSerial, LineErrorOnceThenTheByte) {
    com1->arrive({'Q' | FE, 'R' | OE});
    EXPECT_EQ(port_status(), -1);
    EXPECT_EQ(port_status(), 1);
    EXPECT_EQ(port_status(), 1); // the byte stays until it is read
    EXPECT_EQ(port_get(), 'Q');
    EXPECT_EQ(port_status(), -1); // overrun
    EXPECT_EQ(port_get(), 'R');
}

TEST_F(PcSerial, GetCountsAnErrorAsNoByte) {
    com1->arrive({'Q' | FE});
    EXPECT_EQ(port_get(), 'Q');
    EXPECT_EQ(com1->lsr_seen.size(), 2u);
}

TEST_F(PcSerial, GetGivesUpAfterItsPollLimit) {
    EXPECT_EQ(port_get(), -1);
    EXPECT_EQ(com1->lsr_seen.size(), 65535u);
    com1->lsr_seen.clear();
    com1->arrive({200});
    EXPECT_EQ(port_get(), 200);
    EXPECT_EQ(com1->lsr_seen.size(), 1u);
    com1->arrive({7});
    EXPECT_EQ(port_get_wait(), 7);
}

// Quick silence: port_get and port_read_block give up after an eighth of the poll limit, until
// it is turned off again.
TEST_F(PcSerial, QuickSilenceIsAnEighthOfThePollLimit) {
    uint8_t buffer[2];
    for (int16_t on : {1, 0}) {
        port_quick_silence(on);
        size_t limit = on ? 65535u / 8 : 65535u;
        com1->lsr_seen.clear();
        EXPECT_EQ(port_get(), -1);
        EXPECT_EQ(com1->lsr_seen.size(), limit);
        com1->lsr_seen.clear();
        EXPECT_EQ(port_read_block(2, buffer), 1);
        EXPECT_EQ(com1->lsr_seen.size(), limit);
    }
}

TEST_F(PcSerial, ReadBlock) {
    struct Case {
        std::vector<uint16_t> arriving;
        int16_t count;
        int16_t result;
        int stored;
        size_t lsr_reads;
    } cases[] = {
        {{1, 2, 3}, 5, 1, 3, 3 + 65535},
        {{1, 2, 3, 4, 5}, 5, 0, 5, 5},
        {{1, 2, 3, 4, 5, 6}, 5, 0, 5, 5}, // never more than asked for
        {{}, 1, 1, 0, 65535},
        {{0x09 | FE, 0x0A | OE}, 2, 0, 2, 2}, // line errors are not looked at
    };
    for (const Case &c : cases) {
        com1->arrive(c.arriving);
        com1->lsr_seen.clear();
        uint8_t buffer[8] = {};
        EXPECT_EQ(port_read_block(c.count, buffer), c.result);
        EXPECT_EQ(com1->lsr_seen.size(), c.lsr_reads);
        for (int i = 0; i < c.stored; i++)
            EXPECT_EQ(buffer[i], uint8_t(c.arriving[size_t(i)]));
        EXPECT_EQ(buffer[c.stored], 0);
        com1->drain();
    }
}

TEST_F(PcSerial, ReadBlockOfZeroLeavesTheByte) {
    com1->arrive({42});
    uint8_t buffer[1] = {0};
    EXPECT_EQ(port_read_block(0, buffer), 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(port_get(), 42);
}

TEST_F(PcSerial, CountsAnsweringPorts) {
    struct Case {
        std::vector<uint16_t> chips; // bases with a UART
        uint16_t bios[4];
        int16_t count;
    } cases[] = {
        {{0x3F8, 0x2F8}, {0x3F8, 0x2F8, 0, 0}, 2},
        {{0x3F8, 0x3E8}, {0x3F8, 0, 0x3E8, 0}, 2}, // COM1 and COM3: a count, not a list
        {{0x3F8, 0x2F8}, {0, 0, 0, 0}, 2},         // defaults when the table holds nothing
        {{}, {0, 0, 0, 0}, 0},
        {{0x3F8, 0x2F8, 0x3E8, 0x2E8}, {0x3F8, 0x2F8, 0x3E8, 0x2E8}, 4},
    };
    for (const Case &c : cases) {
        bus::unmap_all();
        uarts.clear();
        for (int p = 0; p < 4; p++)
            far_write16(0x0040, uint16_t(2 * p), c.bios[p]);
        for (uint16_t base : c.chips)
            add_uart(base)->chip().io_write(pc::UART_LCR, 0x03);
        EXPECT_EQ(port_count(), c.count);
        for (auto &u : uarts)
            EXPECT_EQ(u->regs().lcr, 0x03); // the presence test puts the register back
    }
}

TEST_F(PcSerial, PresenceTestSequence) {
    com1->chip().io_write(pc::UART_LCR, 0x03);
    EXPECT_EQ(uart_present(0), 1);
    EXPECT_EQ(log, (Log{"in 3FB", "out 3FB 83", "in 3FB", "out 3FB 03"}));
    settings.port = 1;
    EXPECT_EQ(uart_present(1), 0); // nothing at 0x2F8: the bus reads 0xFF both times
    EXPECT_EQ(port_base, 0x3F8);   // the presence test leaves the open port alone
}

} // namespace
