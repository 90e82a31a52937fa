// TBOOT.COM as built: every byte survives a COPY from a DOS device, and the patcher, run on a
// small interpreter of the few printable instructions it may use, repairs the loop exactly
// and finds it at the right address after any number of filler bytes.
#include "programs/bootstrap/tboot/stage.h"
#include "programs/bootstrap/tboot/stage_data.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(Stage, EveryByteSurvivesACopyFromADevice) {
    ASSERT_GT(tboot::stage_size, 0u) << "built without the DOS tool chain";
    RecordProperty("stage_bytes", int(tboot::stage_size));
    EXPECT_TRUE(tboot::safe_byte(uint8_t(tboot::FILLER)));
    EXPECT_TRUE(tboot::safe_byte(uint8_t(tboot::END_MARK)));
    for (size_t i = 0; i < tboot::stage_size; i++) {
        uint8_t b = tboot::stage[i];
        // Printable ASCII only: no Ctrl-Z (the end of a text-mode COPY), no CR, LF, TAB, BS,
        // Ctrl-C, Ctrl-S, Ctrl-P or NUL that a device read may act on, no byte above 7Eh.
        ASSERT_TRUE(b >= 0x20 && b <= 0x7E) << "byte " << i << " is " << int(b);
    }
    // Small enough to send in a few seconds at 9600 bps and to stay far below 8000h.
    EXPECT_LT(tboot::stage_size, 4096u);
}

// A 16-bit machine just big enough for the patcher.
struct Cpu {
    std::vector<uint8_t> mem = std::vector<uint8_t>(0x10000, 0xCC);
    uint16_t ax = 0, bx = 0x1234, cx = 0x00FF, dx = 0x5678, sp = 0xFFFE, ip = 0x100;
    bool zf = false;
    std::string fault;

    uint8_t fetch() { return mem[ip++]; }
    uint16_t fetch16() {
        uint16_t lo = fetch();
        return uint16_t(lo | fetch() << 8);
    }
    uint8_t reg8(int r) const {
        const uint16_t *regs[] = {&ax, &cx, &dx, &bx};
        return uint8_t(r < 4 ? *regs[r] : *regs[r - 4] >> 8);
    }
    void push(uint16_t v) {
        sp = uint16_t(sp - 2);
        mem[sp] = uint8_t(v), mem[uint16_t(sp + 1)] = uint8_t(v >> 8);
    }
    uint16_t pop() {
        uint16_t v = uint16_t(mem[sp] | mem[uint16_t(sp + 1)] << 8);
        sp = uint16_t(sp + 2);
        return v;
    }

    // One instruction; false at anything the patcher must not use. A jump taken sets `jumped`.
    bool step(bool &jumped) {
        jumped = false;
        uint8_t op = fetch();
        switch (op) {
        case 0x40: ax++; return true;                    // inc ax
        case 0x2D: ax = uint16_t(ax - fetch16()); break; // sub ax,imm16
        case 0x25: ax = uint16_t(ax & fetch16()); break; // and ax,imm16
        case 0x50: push(ax); return true;                // push ax
        case 0x5B: bx = pop(); return true;              // pop bx
        case 0x59: cx = pop(); return true;              // pop cx
        case 0x5A: dx = pop(); return true;              // pop dx
        case 0x30: {                                     // xor [bx+d8],r8
            uint8_t modrm = fetch();
            if ((modrm & 0xC7) != 0x47) break;
            uint16_t at = uint16_t(bx + int8_t(fetch()));
            mem[at] ^= reg8(modrm >> 3 & 7);
            return true;
        }
        case 0x74: { // jz rel8
            int8_t rel = int8_t(fetch());
            if (zf) ip = uint16_t(ip + rel), jumped = true;
            return true;
        }
        default: fault = "opcode " + std::to_string(op); return false;
        }
        if (op == 0x30) {
            fault = "xor with another operand form";
            return false;
        }
        zf = ax == 0;
        return true;
    }
};

TEST(Stage, PatcherRepairsTheLoopAfterAnyNumberOfFillerBytes) {
    ASSERT_GT(tboot::stage_size, 0u);
    const size_t most = tboot::FILE_LIMIT - tboot::stage_size - 512;
    for (size_t filler :
         {size_t(0), size_t(1), size_t(2), size_t(255), size_t(256), size_t(5000), most}) {
        SCOPED_TRACE("filler bytes: " + std::to_string(filler));
        Cpu cpu;
        for (size_t i = 0; i < filler; i++)
            cpu.mem[0x100 + i] = uint8_t(tboot::FILLER);
        std::copy(tboot::stage, tboot::stage + tboot::stage_size, cpu.mem.begin() + 0x100 + filler);
        bool jumped = false;
        for (int steps = 0; !jumped && steps < 100000; steps++)
            ASSERT_TRUE(cpu.step(jumped)) << cpu.fault << " at " << cpu.ip - 1;
        ASSERT_TRUE(jumped);
        // The jump lands on the repaired loop, and BX is the loop's address - 20h as it expects.
        std::vector<uint8_t> at_jump(cpu.mem.begin() + cpu.ip,
                                     cpu.mem.begin() + cpu.ip + tboot::loop_code_size);
        EXPECT_EQ(at_jump,
                  std::vector<uint8_t>(tboot::loop_code, tboot::loop_code + tboot::loop_code_size));
        EXPECT_EQ(cpu.bx, cpu.ip - tboot::LOOP_BASE_GAP);
        EXPECT_EQ(cpu.sp, 0xFFFE) << "the stack is as DOS gave it";
        // What follows the loop is the payload, two letters a byte, then the end mark.
        size_t letters = cpu.ip + tboot::loop_code_size;
        std::vector<uint8_t> decoded;
        for (; cpu.mem[letters] != uint8_t(tboot::END_MARK); letters += 2) {
            uint8_t hi = uint8_t(cpu.mem[letters] - 'A'), lo = uint8_t(cpu.mem[letters + 1] - 'A');
            ASSERT_TRUE(hi < 16 && lo < 16) << "at " << letters;
            decoded.push_back(uint8_t(hi << 4 | lo));
        }
        EXPECT_EQ(decoded,
                  std::vector<uint8_t>(tboot::payload, tboot::payload + tboot::payload_size));
        EXPECT_EQ(letters + 2, 0x100 + filler + tboot::stage_size);
    }
}

} // namespace
