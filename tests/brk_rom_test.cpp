// brk.nes: BRK used as a system call with interrupts enabled, once for each of its flag patterns; the
// handler and the code after each return record what they saw. See tests/roms/brk.s.
#include <cstdint>

#include <gtest/gtest.h>

#include "support/rom_console.h"
#include "support/roms.h"

namespace {

using test_support::builtRom;
using test_support::RomConsole;
using namespace test_support::brk_rom;

constexpr uint8_t I = 0x04;
constexpr uint8_t B = 0x10;
constexpr uint8_t BIT5 = 0x20;

TEST(BrkRom, EachBrkStacksItsAddressPlusTwoAndTheStatusBeforeItAndRtiRestoresBoth) {
    SKIP_UNLESS_EXISTS(builtRom("brk.nes"));
    RomConsole c(builtRom("brk.nes"));
    for (int frame = 0; frame < 10 && c.ram(CASES_DONE) == 0; frame++)
        c.finishFrame();

    const int count = c.ram(CASE_COUNT);
    ASSERT_GT(count, 0) << "the ROM never started its cases";
    ASSERT_EQ(c.ram(CASES_DONE), count) << "the ROM did not run to the end of its cases";
    EXPECT_EQ(c.ram(HANDLER_CALLS), count);

    bool with_interrupts_enabled = false;
    for (int n = 0; n < count; n++) {
        const uint16_t record = static_cast<uint16_t>(RECORDS + n * RECORD_SIZE);
        // As int, so that a failure prints numbers.
        auto byte = [&](uint16_t offset) { return int(c.ram(static_cast<uint16_t>(record + offset))); };
        auto word = [&](uint16_t offset) {
            return byte(offset) | byte(static_cast<uint16_t>(offset + 1)) << 8;
        };
        const int pattern = byte(PATTERN);
        SCOPED_TRACE(::testing::Message() << "case " << n << ", flags " << std::hex << pattern);
        with_interrupts_enabled |= !(pattern & I);

        // The opcode and its padding byte: the return address is two past the opcode, and the byte
        // before it is the padding byte.
        EXPECT_EQ(word(RETURN_TO), word(BRK_AT) + 2);
        EXPECT_EQ(byte(PADDING), PADDING_BASE + n);
        // The stacked status is the one before the BRK, with B and bit 5 set; I is set only in the
        // handler. PHP always stacks B and bit 5 set.
        EXPECT_EQ(byte(PUSHED), pattern | B | BIT5);
        EXPECT_EQ(byte(IN_HANDLER), pattern | I | B | BIT5);
        EXPECT_EQ(byte(AFTER_RTI), pattern | B | BIT5);
        EXPECT_EQ(byte(SP_AFTER), byte(SP_BEFORE));
    }
    EXPECT_TRUE(with_interrupts_enabled);
}

} // namespace
