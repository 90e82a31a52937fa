// The PC serial layer against a small 8250 on the I/O bus: register sequences in a fixed text
// form, the presence test, status values and the poll limits.
#include "common/app.h"
#include "layer/layer.h"
#include "layer/machine.h"
#include "pc/serial.h"
#include "tests/editions/pc/pc_fakes.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace {

using Log = std::vector<std::string>;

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
    pcfake::Uart *add_uart(uint16_t base) {
        uarts.push_back(std::make_unique<pcfake::Uart>(base, &log));
        bus::map_io(base, 8, uarts.back().get());
        return uarts.back().get();
    }
    Log log;
    std::vector<std::unique_ptr<pcfake::Uart>> uarts;
    pcfake::Uart *com1 = nullptr;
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
        EXPECT_EQ(com1->dlm, 0);
        EXPECT_EQ(com1->lcr, 0x03);
        EXPECT_EQ(com1->mcr, 0x03);
        EXPECT_EQ(com1->ier, 0);
    }
}

TEST_F(PcSerial, OpenDropsWhatTheReceiverHolds) {
    com1->rx = {'x', 'y'};
    port_open();
    EXPECT_TRUE(com1->rx.empty());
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
        pcfake::Uart probe(uint16_t(std::stoul(c.base, nullptr, 16)), &log);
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
    EXPECT_EQ(com1->mcr, 0x10);
    port_put(65);
    EXPECT_EQ(port_get(), 65);
    EXPECT_TRUE(com1->tx.empty());
    port_loopback(0);
    EXPECT_EQ(com1->mcr, 0x03);
    port_loopback(-1);
    port_put(66);
    EXPECT_EQ(com1->tx, std::vector<uint8_t>{66});
    EXPECT_EQ(log[0], "out 3FC 10");
    int mcr_writes = 0;
    for (const std::string &e : log)
        mcr_writes += e.rfind("out 3FC", 0) == 0;
    EXPECT_EQ(mcr_writes, 2);
}

TEST_F(PcSerial, PutWaitsForTheTransmitter) {
    com1->busy_reads = 3;
    port_put(0x1FF); // only the low 8 bits go out
    EXPECT_EQ(log, (Log{"in 3FD", "in 3FD", "in 3FD", "in 3FD", "out 3F8 FF"}));
}

TEST_F(PcSerial, StatusFromLineStatus) {
    struct Case {
        int lsr;
        int16_t status;
    } cases[] = {{0x00, 0}, {0x60, 0}, {0x0A, 0},  {0x61, 1},  {0x01, 1},
                 {0x65, 1}, {0x71, 1}, {0x63, -1}, {0x69, -1}, {0x6B, -1}};
    for (const Case &c : cases) {
        com1->forced_lsr = c.lsr;
        EXPECT_EQ(port_status(), c.status) << std::hex << c.lsr;
    }
}

TEST_F(PcSerial, LineErrorOnceThenTheByte) {
    com1->rx = {0x100 | 'Q', 0x200 | 'R'};
    EXPECT_EQ(port_status(), -1);
    EXPECT_EQ(port_status(), 1);
    EXPECT_EQ(port_status(), 1); // the byte stays until it is read
    EXPECT_EQ(port_get(), 'Q');
    EXPECT_EQ(port_status(), -1); // overrun
    EXPECT_EQ(port_get(), 'R');
}

TEST_F(PcSerial, GetCountsAnErrorAsNoByte) {
    com1->rx = {0x100 | 'Q'};
    EXPECT_EQ(port_get(), 'Q');
    EXPECT_EQ(com1->lsr_reads, 2);
}

TEST_F(PcSerial, GetGivesUpAfterItsPollLimit) {
    EXPECT_EQ(port_get(), -1);
    EXPECT_EQ(com1->lsr_reads, 65535);
    com1->lsr_reads = 0;
    com1->rx = {200};
    EXPECT_EQ(port_get(), 200);
    EXPECT_EQ(com1->lsr_reads, 1);
    com1->rx = {7};
    EXPECT_EQ(port_get_wait(), 7);
}

TEST_F(PcSerial, ReadBlock) {
    struct Case {
        std::vector<uint16_t> arriving;
        int16_t count;
        int16_t result;
        int stored;
        int lsr_reads;
    } cases[] = {
        {{1, 2, 3}, 5, 1, 3, 3 + 65535},
        {{1, 2, 3, 4, 5}, 5, 0, 5, 5},
        {{1, 2, 3, 4, 5, 6}, 5, 0, 5, 5}, // never more than asked for
        {{}, 1, 1, 0, 65535},
        {{0x109, 0x20A}, 2, 0, 2, 2}, // line errors are not looked at
    };
    for (const Case &c : cases) {
        com1->rx.assign(c.arriving.begin(), c.arriving.end());
        com1->lsr_reads = 0;
        uint8_t buffer[8] = {};
        EXPECT_EQ(port_read_block(c.count, buffer), c.result);
        EXPECT_EQ(com1->lsr_reads, c.lsr_reads);
        for (int i = 0; i < c.stored; i++)
            EXPECT_EQ(buffer[i], uint8_t(c.arriving[size_t(i)]));
        EXPECT_EQ(buffer[c.stored], 0);
        com1->rx.clear();
        com1->lsr &= uint8_t(~0x01);
    }
}

TEST_F(PcSerial, ReadBlockOfZeroLeavesTheByte) {
    com1->rx = {42};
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
            add_uart(base)->lcr = 0x03;
        EXPECT_EQ(port_count(), c.count);
        for (auto &u : uarts)
            EXPECT_EQ(u->lcr, 0x03); // the presence test puts the register back
    }
}

TEST_F(PcSerial, PresenceTestSequence) {
    com1->lcr = 0x03;
    EXPECT_EQ(uart_present(0), 1);
    EXPECT_EQ(log, (Log{"in 3FB", "out 3FB 83", "in 3FB", "out 3FB 03"}));
    settings.port = 1;
    EXPECT_EQ(uart_present(1), 0); // nothing at 0x2F8: the bus reads 0xFF both times
    EXPECT_EQ(port_base, 0x3F8);   // the presence test leaves the open port alone
}

} // namespace
