// Screenshots of DOSBox's window as pixels, PNG files of them, and text read from them.
#include "tests/dosbox/screen_reader.h"

#include "tests/dosbox/glyph_layout.h"

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

namespace dosbox {
namespace {

uint32_t be32(const std::string &d, size_t off) {
    const auto *p = reinterpret_cast<const unsigned char *>(d.data() + off);
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

int mask_shift(uint32_t mask) {
    int s = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        s++;
    }
    return s;
}

uint32_t crc32(const unsigned char *data, size_t n, uint32_t crc = 0) {
    crc = ~crc;
    for (size_t i = 0; i < n; i++) {
        crc ^= data[i];
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

void put32(std::string &out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8)
        out += char(v >> s);
}

void chunk(std::string &png, const char *type, const std::string &data) {
    put32(png, uint32_t(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    put32(png, crc32(reinterpret_cast<const unsigned char *>(body.data()), body.size()));
}

// The 16 colours of the VGA text palette.
constexpr uint32_t palette[16] = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
};

// Pixels of one cell equal to `fg`, as a glyph shape.
Glyphs::Pattern shape(const Pixels &p, int row, int col, uint32_t fg) {
    Glyphs::Pattern pat{};
    for (int y = 0; y < Glyphs::CELL_H; y++)
        for (int x = 0; x < Glyphs::CELL_W; x++)
            if (p.at(col * Glyphs::CELL_W + x, row * Glyphs::CELL_H + y) == fg)
                pat[y] |= uint8_t(0x80 >> x);
    return pat;
}

} // namespace

bool parse_xwd(const std::string &d, Pixels &out, std::string &error) {
    if (d.size() < 100) {
        error = "short window dump";
        return false;
    }
    uint32_t header_size = be32(d, 0), format = be32(d, 8), width = be32(d, 16),
             height = be32(d, 20), byte_order = be32(d, 28), bpp = be32(d, 44),
             bytes_per_line = be32(d, 48), red = be32(d, 56), green = be32(d, 60),
             blue = be32(d, 64), ncolors = be32(d, 76);
    if (format != 2 || (bpp != 32 && bpp != 24) || width == 0 || height == 0) {
        error = "window dump is not a 24/32-bit ZPixmap";
        return false;
    }
    size_t base = size_t(header_size) + size_t(ncolors) * 12;
    if (d.size() < base + size_t(bytes_per_line) * height) {
        error = "window dump is cut short";
        return false;
    }
    out.width = int(width);
    out.height = int(height);
    out.rgb.assign(size_t(width) * height, 0);
    const auto *px = reinterpret_cast<const unsigned char *>(d.data() + base);
    int rs = mask_shift(red), gs = mask_shift(green), bs = mask_shift(blue);
    size_t step = bpp / 8;
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            const unsigned char *q = px + size_t(y) * bytes_per_line + x * step;
            uint32_t v = 0;
            for (size_t i = 0; i < step; i++) // byte_order 0: least significant byte first
                v |= uint32_t(q[byte_order == 0 ? i : step - 1 - i]) << (8 * i);
            uint32_t r = (v & red) >> rs, g = (v & green) >> gs, b = (v & blue) >> bs;
            out.rgb[size_t(y) * width + x] = r << 16 | g << 8 | b;
        }
    }
    return true;
}

bool write_png(const Pixels &p, const std::string &path) {
    std::string raw;
    raw.reserve(size_t(p.height) * (size_t(p.width) * 3 + 1));
    for (int y = 0; y < p.height; y++) {
        raw += '\0'; // no filter
        for (int x = 0; x < p.width; x++) {
            uint32_t v = p.at(x, y);
            raw += char(v >> 16);
            raw += char(v >> 8);
            raw += char(v);
        }
    }
    std::string z = "\x78\x01"; // deflate, no compression: stored blocks
    uint32_t a = 1, b = 0;
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    for (size_t off = 0; off < raw.size() || off == 0; off += 65535) {
        size_t n = std::min<size_t>(65535, raw.size() - off);
        z += char(off + n == raw.size() ? 1 : 0);
        z += char(n & 0xFF);
        z += char(n >> 8);
        z += char(~n & 0xFF);
        z += char((~n >> 8) & 0xFF);
        z.append(raw, off, n);
        if (raw.empty()) break;
    }
    put32(z, b << 16 | a);
    std::string ihdr;
    put32(ihdr, uint32_t(p.width));
    put32(ihdr, uint32_t(p.height));
    ihdr += std::string("\x08\x02\x00\x00\x00", 5); // 8-bit RGB
    std::string png = "\x89PNG\r\n\x1a\n";
    chunk(png, "IHDR", ihdr);
    chunk(png, "IDAT", z);
    chunk(png, "IEND", "");
    std::ofstream f(path, std::ios::binary);
    f.write(png.data(), std::streamsize(png.size()));
    return bool(f);
}

uint8_t pc_colour(uint32_t rgb) {
    int best = 0;
    long best_d = -1;
    for (int i = 0; i < 16; i++) {
        long d = 0;
        for (int s = 0; s < 24; s += 8) {
            long x = long((rgb >> s) & 0xFF) - long((palette[i] >> s) & 0xFF);
            d += x * x;
        }
        if (best_d < 0 || d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return uint8_t(best);
}

bool Glyphs::learn(const Pixels &p, std::string &error) {
    if (p.width != COLS * CELL_W || p.height != ROWS * CELL_H) {
        error = "DOSBox window is " + std::to_string(p.width) + "x" + std::to_string(p.height) +
                ", not 640x400";
        return false;
    }
    const uint32_t black = palette[0];
    // The marker, a full block in light grey, is drawn last: then the whole glyph screen is up.
    Pattern full = shape(p, marker_row, marker_col, palette[7]);
    for (uint8_t row : full)
        if (row != 0xFF) {
            error = "the glyph screen is not shown";
            return false;
        }
    codes_.clear();
    // Printable ASCII first, so that a shape drawn for several codes reads as the usual one.
    std::vector<int> order;
    for (int c = 32; c < 127; c++)
        order.push_back(c);
    for (int c = 128; c < 256; c++)
        order.push_back(c);
    for (int c = 0; c < 32; c++)
        order.push_back(c);
    order.push_back(127);
    for (int code : order) {
        Pattern pat{};
        for (int y = 0; y < CELL_H; y++)
            for (int x = 0; x < CELL_W; x++)
                if (p.at(glyph_col(code) * CELL_W + x, glyph_row(code) * CELL_H + y) != black)
                    pat[y] |= uint8_t(0x80 >> x);
        codes_.emplace(pat, uint8_t(code));
    }
    return true;
}

bool Glyphs::save(const std::string &path) const {
    std::string out;
    for (const auto &[pat, code] : codes_) {
        out += char(code);
        out.append(reinterpret_cast<const char *>(pat.data()), pat.size());
    }
    std::string tmp = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream f(tmp, std::ios::binary);
        f.write(out.data(), std::streamsize(out.size()));
        if (!f) return false;
    }
    return std::rename(tmp.c_str(), path.c_str()) == 0;
}

bool Glyphs::load(const std::string &path) {
    std::ifstream f(path, std::ios::binary);
    std::string d((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (d.empty() || d.size() % (1 + CELL_H) != 0) return false;
    codes_.clear();
    for (size_t i = 0; i < d.size(); i += 1 + CELL_H) {
        Pattern pat;
        std::memcpy(pat.data(), d.data() + i + 1, CELL_H);
        codes_.emplace(pat, uint8_t(d[i]));
    }
    return codes_.count(Pattern{}) == 1; // a blank cell must read as something
}

e2e::Snapshot Glyphs::read(const Pixels &p) const {
    e2e::Snapshot s;
    s.rows = ROWS;
    s.cols = COLS;
    s.cells.resize(size_t(ROWS) * COLS);
    s.cursor_row = s.cursor_col = -1;
    if (p.width != COLS * CELL_W || p.height != ROWS * CELL_H) return s;
    for (int r = 0; r < ROWS; r++) {
        for (int c = 0; c < COLS; c++) {
            std::set<uint32_t> colours;
            for (int y = 0; y < CELL_H; y++)
                for (int x = 0; x < CELL_W; x++)
                    colours.insert(p.at(c * CELL_W + x, r * CELL_H + y));
            e2e::Cell &cell = s.cells[size_t(r) * COLS + c];
            cell.ch = U'\uFFFD';
            std::vector<uint32_t> cs(colours.begin(), colours.end());
            if (cs.size() == 1) { // a blank in the cell's background
                cell.ch = U' ';
                cell.bg = pc_colour(cs[0]);
                cell.fg = cell.bg == 7 ? 0 : 7;
                continue;
            }
            if (cs.size() != 2) continue;
            // Try the colour that is not black as the foreground first: of two shapes that
            // are each other's inverse the usual one is drawn on black.
            if (pc_colour(cs[0]) == 0) std::swap(cs[0], cs[1]);
            for (int k = 0; k < 2; k++) {
                auto it = codes_.find(shape(p, r, c, cs[k]));
                if (it == codes_.end()) continue;
                cell.ch = e2e::cp437_to_unicode(it->second);
                cell.fg = pc_colour(cs[k]);
                cell.bg = pc_colour(cs[1 - k]);
                break;
            }
        }
    }
    return s;
}

} // namespace dosbox
