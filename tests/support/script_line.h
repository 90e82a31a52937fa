// A host serial line played by a test, behind a serial chip model: the bytes that arrive (each
// with its LINE_* errors), a line that stops taking bytes, the peer's modem lines; what the chip
// hands the line is recorded, as events in a fixed text form ("line 41", "speed 9600", "modem
// dtr rts", "break on") and as the bytes sent.
#pragma once

#include "platform/host/serial_line.h"

#include <poll.h>

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

namespace support {

struct ScriptLine : host::SerialLine {
    std::deque<std::pair<uint8_t, uint8_t>> incoming;
    std::string *log;
    std::vector<uint8_t> sent;
    bool full = false;
    uint8_t lines = host::MODEM_ALL;
    int fd = 42; // stands for the line's descriptor; polled only where a test sets a real one

    explicit ScriptLine(std::string *events) : log(events) {}
    bool read_byte(uint8_t *byte, uint8_t *errors) override {
        if (incoming.empty()) return false;
        *byte = incoming.front().first;
        *errors = incoming.front().second;
        incoming.pop_front();
        return true;
    }
    size_t write(const uint8_t *data, size_t n) override {
        if (full) return 0;
        for (size_t i = 0; i < n; i++)
            event("line %02X", data[i]);
        sent.insert(sent.end(), data, data + n);
        return n;
    }
    bool can_write() override { return !full; }
    void set_speed(uint32_t bps) override { event("speed %u", unsigned(bps)); }
    void set_modem(bool dtr, bool rts) override {
        event("modem%s%s%s", dtr ? " dtr" : "", rts ? " rts" : "", dtr || rts ? "" : " -");
    }
    void set_break(bool on) override { event("break %s", on ? "on" : "off"); }
    uint8_t modem_lines() override { return lines; }
    int wait_fd(short &events) override {
        events = POLLIN;
        return fd;
    }

    template <typename... A> void event(const char *fmt, A... args) {
        char text[64];
        snprintf(text, sizeof text, fmt, args...);
        if (!log->empty()) *log += "; ";
        *log += text;
    }
};

} // namespace support
