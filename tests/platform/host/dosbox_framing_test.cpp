// DOSBox's null-modem framing as a table: what arrives, read by read, and what it decodes to;
// what is sent, and how it goes on the wire. Bytes are written in hex.
//   decode "FF | 03 41"  ->  "state 03; data 41"  (a read boundary at each '|')
//   encode "41 FF"       ->  "41 FF FF"
#include "platform/host/dosbox_framing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace {

using host::dosbox::Decoder;

std::vector<uint8_t> hex_bytes(const std::string &text) {
    std::vector<uint8_t> out;
    std::istringstream in(text);
    for (unsigned v; in >> std::hex >> v;)
        out.push_back(uint8_t(v));
    return out;
}

std::string hex_text(const uint8_t *p, size_t n) {
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%s%02X", i ? " " : "", p[i]);
        s += b;
    }
    return s;
}

struct DecodeCase {
    const char *reads;
    const char *events;
};

const DecodeCase decode_cases[] = {
    {"41 42", "data 41; data 42"},
    {"FF FF", "data FF"},
    {"FF FF FF FF FF FF", "data FF; data FF; data FF"},
    {"FF FF FF | FF", "data FF; data FF"},           // a doubled 0xFF split across two reads
    {"FF FF FF 03", "data FF; state 03"},            // an odd run ends in a state byte
    {"FF 03 41", "state 03; data 41"},               // DTR and RTS up, as DOSBox says on connect
    {"FF | 03", "state 03"},                         // a state byte split across two reads
    {"41 FF | 00 42", "data 41; state 00; data 42"}, // lines down
    {"FF 07 | FF 03", "state 07; state 03"},         // a break and its end
    {"FF 04 00 FF 00", "state 04; data 00; state 00"},
    {"00 FF FF 00", "data 00; data FF; data 00"},
};

TEST(DosboxFraming, DecodeTable) {
    for (const DecodeCase &c : decode_cases) {
        Decoder d;
        std::string got, reads = c.reads;
        size_t start = 0;
        for (;;) { // each read fed to the same decoder, as the line does
            size_t bar = reads.find('|', start);
            for (uint8_t raw : hex_bytes(reads.substr(start, bar - start))) {
                Decoder::Event e = d.feed(raw);
                if (e.kind == Decoder::NOTHING) continue;
                char text[16];
                snprintf(text, sizeof text, "%s %02X", e.kind == Decoder::DATA ? "data" : "state",
                         e.value);
                got += (got.empty() ? "" : "; ") + std::string(text);
            }
            if (bar == std::string::npos) break;
            start = bar + 1;
        }
        EXPECT_EQ(got, c.events) << c.reads;
    }
}

TEST(DosboxFraming, ResetForgetsAHalfEscape) {
    Decoder d;
    EXPECT_EQ(d.feed(0xFF).kind, Decoder::NOTHING);
    d.reset(); // the connection ended between the two bytes
    Decoder::Event e = d.feed(0x03);
    EXPECT_EQ(e.kind, Decoder::DATA);
    EXPECT_EQ(e.value, 0x03);
}

struct EncodeCase {
    const char *data;
    const char *wire;
};

const EncodeCase encode_cases[] = {
    {"", ""},
    {"41 42", "41 42"},
    {"FF", "FF FF"},
    {"FF FF FF", "FF FF FF FF FF FF"},
    {"00 FF 03", "00 FF FF 03"}, // a data byte after 0xFF is never taken for a state byte
    {"FE FF 7F", "FE FF FF 7F"},
};

TEST(DosboxFraming, EncodeTable) {
    for (const EncodeCase &c : encode_cases) {
        std::vector<uint8_t> data = hex_bytes(c.data), out(2 * data.size() + 1);
        size_t n = host::dosbox::encode(data.data(), data.size(), out.data());
        EXPECT_EQ(hex_text(out.data(), n), c.wire) << c.data;
        Decoder d; // and back
        std::vector<uint8_t> back;
        for (size_t i = 0; i < n; i++)
            if (Decoder::Event e = d.feed(out[i]); e.kind == Decoder::DATA) back.push_back(e.value);
        EXPECT_EQ(back, data) << c.data;
    }
}

TEST(DosboxFraming, StateBytes) {
    using namespace host::dosbox;
    const struct {
        uint8_t state;
        const char *wire;
    } cases[] = {
        {0, "FF 00"},
        {STATE_RTS, "FF 01"},
        {STATE_DTR, "FF 02"},
        {STATE_DTR | STATE_RTS, "FF 03"},
        {STATE_DTR | STATE_RTS | STATE_BREAK, "FF 07"},
        {0xF8 | STATE_DTR, "FF 02"}, // only the three lines go out
    };
    for (const auto &c : cases) {
        uint8_t out[2];
        encode_state(c.state, out);
        EXPECT_EQ(hex_text(out, 2), c.wire) << int(c.state);
    }
}

} // namespace
