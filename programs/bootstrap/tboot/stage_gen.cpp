// Builds TBOOT.COM, the first stage of the bootstrap, from the assembled loop and payload: a
// patcher of printable instructions, the loop stored printable, the payload as letters. Writes
// the stage as C++ arrays for talliver_pc and as TBOOT.COM (with its Ctrl-Z) for the tests.
//
//   stage_gen LOOP.BIN PAYLOAD.BIN OUT.CPP TBOOT.COM
//
// The patcher, as it runs after the filler (AX = number of filler bytes, see stage.h):
//   sub ax,w1 / sub ax,w2 / sub ax,w3     AX = the loop's address - 20h
//   push ax / pop bx
//   and ax,4040h / and ax,3F3Fh / 3 x sub / push ax / pop cx     CL = 20h, CH = 80h
//   the same for DX                                              DL = A0h
//   xor [bx+d8],cl|ch|dl for every byte of the loop that is not printable
//   and ax,4040h / and ax,3F3Fh / jz +20h  (the jump also empties the prefetch queue)
//   20h filler bytes, never run
// Only bytes 20h..7Eh are written, and the three keys turn a printable byte into any byte.
#include "programs/bootstrap/tboot/stage.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

bool read_all(const char *path, Bytes &out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return true;
}

// Three printable bytes whose sum is `sum`.
bool split3(int sum, uint8_t out[3]) {
    for (int a = 0x20; a <= 0x7E; a++)
        for (int b = 0x20; b <= 0x7E; b++) {
            int c = sum - a - b;
            if (c >= 0x20 && c <= 0x7E) {
                out[0] = uint8_t(a), out[1] = uint8_t(b), out[2] = uint8_t(c);
                return true;
            }
        }
    return false;
}

// "sub ax,imm16" three times, subtracting `value` (mod 10000h) in all.
bool emit_subtract(Bytes &out, uint16_t value) {
    for (int carry = 0; carry <= 1; carry++) {
        uint8_t lo[3], hi[3];
        if (!split3((value & 0xFF) + 256 * carry, lo)) continue;
        int high = ((value >> 8) - carry) & 0xFF;
        if (!split3(high, hi) && !split3(high + 256, hi)) continue;
        for (int i = 0; i < 3; i++)
            out.insert(out.end(), {0x2D, lo[i], hi[i]});
        return true;
    }
    return false;
}

// AX = value, whatever AX held.
bool emit_load(Bytes &out, uint16_t value) {
    out.insert(out.end(), {0x25, 0x40, 0x40, 0x25, 0x3F, 0x3F}); // and ax,4040h / and ax,3F3Fh
    return emit_subtract(out, uint16_t(-value));
}

struct Key {
    uint8_t value, modrm; // modrm of xor [bx+d8],reg8
};
constexpr Key KEYS[] = {{0x20, 0x4F}, {0x80, 0x6F}, {0xA0, 0x57}}; // cl, ch, dl

bool build(const Bytes &loop, const Bytes &payload, Bytes &stage, std::string &error) {
    // The loop as stored, and the patches that repair it.
    Bytes stored = loop, patches;
    for (size_t i = 0; i < loop.size(); i++) {
        if (tboot::safe_byte(loop[i])) continue;
        uint8_t disp = uint8_t(tboot::LOOP_BASE_GAP + i);
        if (!tboot::safe_byte(disp)) {
            error = "the loop is too long for 8-bit offsets";
            return false;
        }
        const Key *key = nullptr;
        for (const Key &k : KEYS)
            if (!key && tboot::safe_byte(uint8_t(loop[i] ^ k.value))) key = &k;
        stored[i] = uint8_t(loop[i] ^ key->value); // one of the three always fits
        patches.insert(patches.end(), {0x30, key->modrm, disp});
    }
    // The patcher's length does not depend on the values it loads: 9 + 2 + 2 * 17 + patches +
    // 6 + 2, then the jump's 20h bytes.
    const uint8_t jump = 0x20;
    const size_t loop_at = 9 + 2 + 2 * 17 + patches.size() + 6 + 2 + jump;
    // AX = N on entry, at 100h + N: the loop sits at 100h + N + loop_at.
    if (!emit_subtract(stage, uint16_t(-(0x100 + loop_at - tboot::LOOP_BASE_GAP)))) return false;
    stage.insert(stage.end(), {0x50, 0x5B}); // push ax / pop bx
    if (!emit_load(stage, uint16_t(KEYS[1].value << 8 | KEYS[0].value))) return false;
    stage.insert(stage.end(), {0x50, 0x59}); // push ax / pop cx
    if (!emit_load(stage, KEYS[2].value)) return false;
    stage.insert(stage.end(), {0x50, 0x5A}); // push ax / pop dx
    stage.insert(stage.end(), patches.begin(), patches.end());
    stage.insert(stage.end(), {0x25, 0x40, 0x40, 0x25, 0x3F, 0x3F, 0x74, jump}); // ZF = 1; jz
    stage.insert(stage.end(), jump, uint8_t(tboot::FILLER));
    if (stage.size() != loop_at) {
        error = "the patcher's layout is off";
        return false;
    }
    stage.insert(stage.end(), stored.begin(), stored.end());
    for (uint8_t b : payload)
        stage.insert(stage.end(), {uint8_t('A' + (b >> 4)), uint8_t('A' + (b & 15))});
    stage.insert(stage.end(), {uint8_t(tboot::END_MARK), uint8_t(tboot::END_MARK)});
    if (0x100 + stage.size() >= tboot::PAYLOAD_AT) {
        error = "the stage does not fit below its payload's address";
        return false;
    }
    return true;
}

void write_array(std::FILE *f, const char *name, const Bytes &bytes) {
    std::fprintf(f, "extern const uint8_t %s[] = {", name);
    for (size_t i = 0; i < bytes.size(); i++)
        std::fprintf(f, "%s0x%02X,", i % 16 ? " " : "\n    ", bytes[i]);
    std::fprintf(f, "\n};\nextern const size_t %s_size = %zu;\n\n", name, bytes.size());
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: stage_gen LOOP.BIN PAYLOAD.BIN OUT.CPP TBOOT.COM\n");
        return 2;
    }
    Bytes loop, payload, stage;
    std::string error;
    if (!read_all(argv[1], loop) || !read_all(argv[2], payload)) {
        std::fprintf(stderr, "stage_gen: cannot read %s or %s\n", argv[1], argv[2]);
        return 1;
    }
    if (!build(loop, payload, stage, error)) {
        std::fprintf(stderr, "stage_gen: %s\n",
                     error.empty() ? "no printable form" : error.c_str());
        return 1;
    }
    std::FILE *f = std::fopen(argv[3], "w");
    if (!f) return 1;
    std::fprintf(f, "// Generated by bootstrap/tboot/stage_gen.cpp; do not edit.\n"
                    "#include \"programs/bootstrap/tboot/stage_data.h\"\n\nnamespace tboot {\n\n");
    write_array(f, "stage", stage);
    write_array(f, "loop_code", loop);
    write_array(f, "payload", payload);
    std::fprintf(f, "} // namespace tboot\n");
    if (std::fclose(f) != 0) return 1;
    Bytes com = stage;
    com.push_back(tboot::CTRL_Z);
    std::ofstream(argv[4], std::ios::binary)
        .write(reinterpret_cast<const char *>(com.data()), std::streamsize(com.size()));
    std::printf("-- TBOOT.COM: %zu bytes and a Ctrl-Z (%zu of patcher and loop, %zu of "
                "payload as %zu letters)\n",
                stage.size(), stage.size() - 2 * payload.size() - 2, payload.size(),
                2 * payload.size());
    return 0;
}
