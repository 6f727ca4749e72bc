// Running with the PPU behind the CPU (Bus::runBehind) against the same console ticked one tick at a time:
// the same stops, and the same console at each of them.
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "architecture/Bus.h"
#include "support/ines.h"
#include "support/state_diff.h"

namespace {

using test_support::InesImage;

// What runBehind promises, one tick at a time.
uint8_t tickByTick(Bus& bus, bool between_instructions) {
    while (true) {
        const bool was_complete = bus.cpu.complete();
        bus.clock();
        uint8_t events = 0;
        if (between_instructions && !was_complete && bus.cpu.complete())
            events |= Bus::BETWEEN_INSTRUCTIONS;
        if (bus.ppu.frame_complete)
            events |= Bus::FRAME_END;
        if (events != 0)
            return events;
    }
}

// Two consoles with the same image, both with their images for the picture.
struct Pair {
    explicit Pair(const InesImage& image) : ticked(image), behind(image) {
        for (test_support::Console* console : {&ticked, &behind}) {
            console->bus->ppu.initGraphics(nullptr);
            console->bus->reset();
        }
    }
    Bus& a() { return *ticked.bus; }
    Bus& b() { return *behind.bus; }

    // Runs both until `frames` frames have ended, stopping between instructions too when asked; checks
    // every stop. Between instructions the PPU may be behind, so there the CPU's side is compared, and
    // the whole console after every 256th catch-up (one every eighth stop).
    void run(int frames, bool between_instructions) {
        int stops = 0;
        for (int frame = 0; frame < frames;) {
            const uint8_t expected = tickByTick(a(), between_instructions);
            const uint8_t events = b().runBehind(between_instructions);
            // Only built for a failure's message.
            const auto where = [&] {
                return "frame " + std::to_string(frame) + ", stop " + std::to_string(stops);
            };
            ASSERT_EQ(events, expected) << where();
            ASSERT_EQ(b().tick_count, a().tick_count) << where();
            ASSERT_EQ(b().cpu.pc, a().cpu.pc) << where();
            ASSERT_EQ(b().cpu.cycles, a().cpu.cycles) << where();
            ASSERT_EQ(b().ram, a().ram) << where();
            const bool frame_end = (events & Bus::FRAME_END) != 0;
            if (frame_end)
                EXPECT_EQ(b().ppuBehind(), 0u) << where() << ": a frame's end leaves the PPU up to date";
            else if (++stops % 8 == 0)
                b().catchUpPpu();
            if (frame_end || stops % 2048 == 0) {
                ASSERT_EQ(test_support::firstDifference(a(), b()), "") << where();
            }
            if (frame_end) {
                a().ppu.frame_complete = false;
                b().ppu.frame_complete = false;
                frame++;
            }
        }
    }

    test_support::Console ticked;
    test_support::Console behind;
};

// A program that waits for vertical blank by polling the status register, then turns the interrupt on
// and writes the scroll, the mask and palette memory from its handler.
InesImage pollingProgram() {
    InesImage image(1, 1);
    image.poke(0x8000, {
                           0x2C, 0x02, 0x20, // wait: BIT $2002
                           0x10, 0xFB,       // BPL wait
                           0xA9, 0x80,       // LDA #$80
                           0x8D, 0x00, 0x20, // STA $2000: interrupt on
                           0xA9, 0x0A,       // LDA #$0A
                           0x8D, 0x01, 0x20, // STA $2001: background on
                           0xE6, 0x10,       // loop: INC $10
                           0x4C, 0x11, 0x80, // JMP loop
                       });
    image.poke(0x9000, {
                           0xA5, 0x10,       // LDA $10
                           0x8D, 0x05, 0x20, // STA $2005
                           0x8D, 0x05, 0x20, // STA $2005
                           0xA9, 0x3F,       // LDA #$3F
                           0x8D, 0x06, 0x20, // STA $2006
                           0xA9, 0x01,       // LDA #$01
                           0x8D, 0x06, 0x20, // STA $2006
                           0xA5, 0x10,       // LDA $10
                           0x8D, 0x07, 0x20, // STA $2007
                           0xAD, 0x02, 0x20, // LDA $2002
                           0x40,             // RTI
                       });
    image.setVector(0xFFFA, 0x9000);
    for (std::size_t i = 0; i < image.chr.size(); i++)
        image.chr[i] = static_cast<uint8_t>(i * 37 + (i >> 4));
    return image;
}

TEST(RunBehind, StopsAtFrameEndsAsTickingDoes) {
    Pair pair(pollingProgram());
    pair.run(6, false);
}

TEST(RunBehind, StopsBetweenInstructionsAsTickingDoes) {
    Pair pair(pollingProgram());
    pair.run(4, true);
}

// Status read about once in 1.4 frames, so that the vertical blank flag is often still set when line -1
// clears it, and the values read kept on the stack.
TEST(RunBehind, RareStatusReadsSeeTheFlagSetAndCleared) {
    InesImage image(1, 1);
    image.poke(0x8000, {
                           0xA0, 0x20,       // loop: LDY #$20
                           0xA2, 0x00,       // outer: LDX #$00
                           0xCA,             // inner: DEX
                           0xD0, 0xFD,       // BNE inner
                           0x88,             // DEY
                           0xD0, 0xF8,       // BNE outer
                           0xAD, 0x02, 0x20, // LDA $2002
                           0x48,             // PHA
                           0x4C, 0x00, 0x80, // JMP loop
                       });
    Pair pair(image);
    pair.run(14, false);
}

// Sprite transfers from the PPU registers (reads that change the PPU), from RAM and from program memory,
// with the interrupt arriving during them.
TEST(RunBehind, SpriteTransfersFromEveryKindOfPage) {
    InesImage image(1, 1);
    image.poke(0x8000, {
                           0xA9, 0x80,       // LDA #$80
                           0x8D, 0x00, 0x20, // STA $2000: interrupt on
                           0xA9, 0x20,       // loop: LDA #$20
                           0x8D, 0x14, 0x40, // STA $4014: from the PPU registers
                           0xA9, 0x02,       // LDA #$02
                           0x8D, 0x14, 0x40, // STA $4014: from RAM
                           0xA9, 0x80,       // LDA #$80
                           0x8D, 0x14, 0x40, // STA $4014: from program memory
                           0xE6, 0x10,       // INC $10
                           0x4C, 0x05, 0x80, // JMP loop
                       });
    image.poke(0x9000, {0xE6, 0x11, 0x40}); // INC $11, RTI
    image.setVector(0xFFFA, 0x9000);
    Pair pair(image);
    pair.run(4, true);
}

// The 32-bit tick count wraps at 2^32, which is not a multiple of three: two CPU cycles come together.
TEST(RunBehind, TheTickCountWrapsAsTickingDoes) {
    for (const uint32_t start : {0xFFFFFFFFu - 30000, 0xFFFFFFFFu - 1, 0xFFFFFFFFu}) {
        SCOPED_TRACE(start);
        Pair pair(pollingProgram());
        pair.a().tick_count = start;
        pair.b().tick_count = start;
        pair.run(2, true);
    }
}

// The frame's end falling just before, at and after the wrap, with an instruction's budget under way.
TEST(RunBehind, TheFrameEndsAroundTheWrapOfTheTickCount) {
    for (uint32_t before_wrap = 0; before_wrap < 6; before_wrap++) {
        for (uint16_t cycle = 334; cycle <= 340; cycle++) {
            for (uint8_t cycles = 1; cycles <= 4; cycles++) {
                SCOPED_TRACE("ticks to the wrap " + std::to_string(before_wrap) + ", cycle " +
                             std::to_string(cycle) + ", CPU cycles owed " + std::to_string(cycles));
                Pair pair(pollingProgram());
                for (Bus* bus : {&pair.a(), &pair.b()}) {
                    bus->tick_count = 0xFFFFFFFF - before_wrap;
                    bus->ppu.scanline = 260;
                    bus->ppu.cycle = cycle;
                    bus->cpu.cycles = cycles;
                }
                pair.run(1, cycles % 2 == 0);
            }
        }
    }
}

// States that only a caller makes: a line past the frame, a cycle past the line, a raised signal.
TEST(RunBehind, StartsFromStatesOffTheNormalCourse) {
    struct Case {
        const char* what;
        int16_t line;
        uint16_t cycle;
        bool frame_complete;
        bool nmi_pending;
    };
    const Case cases[] = {
        {"line 300", 300, 5, false, false},          {"line -5", -5, 100, false, false},
        {"cycle 400", 20, 400, false, false},        {"frame_complete raised", 100, 7, true, false},
        {"nmi_pending raised", 30, 30, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pair pair(pollingProgram());
        for (Bus* bus : {&pair.a(), &pair.b()}) {
            bus->ppu.scanline = c.line;
            bus->ppu.cycle = c.cycle;
            bus->ppu.frame_complete = c.frame_complete;
            bus->ppu.nmi_pending = c.nmi_pending;
        }
        pair.run(2, true);
    }
}

// Programs made of random pieces that reach for the PPU: register reads and writes (the interrupt turned
// on and off), sprite transfers, delay loops, controller reads, and stray bytes.
std::vector<uint8_t> randomPiece(std::mt19937& rng) {
    const auto byte = [&rng] { return static_cast<uint8_t>(rng()); };
    const auto ppu_register = [&rng] { return static_cast<uint8_t>(rng() % 8); };
    static constexpr uint8_t PAGES[] = {0x00, 0x02, 0x07, 0x20, 0x3F, 0x40, 0x80, 0xFF};
    switch (rng() % 10) {
    case 0: return {0xA9, byte(), 0x8D, ppu_register(), 0x20};                      // LDA #n, STA $200r
    case 1: return {0xAD, ppu_register(), static_cast<uint8_t>(0x20 + rng() % 32)}; // LDA $2r0r
    case 2: return {0x2C, 0x02, 0x20, 0x10, 0xFB};                                  // wait for vertical blank
    case 3: return {0xA9, static_cast<uint8_t>(byte() | 0x80), 0x8D, 0x00, 0x20};   // interrupt on
    case 4: return {0xA9, PAGES[rng() % 8], 0x8D, 0x14, 0x40};                      // sprite transfer
    case 5: return {0xA2, byte(), 0xCA, 0xD0, 0xFD};                                // LDX #n, DEX, BNE
    case 6: return {0x8D, 0x16, 0x40, 0xAD, 0x16, 0x40};                            // strobe, read port 1
    case 7: return {0x58};                                                          // CLI
    case 8: return {0xAE, 0x07, 0x20, 0x8E, 0x07, 0x20};                            // LDX $2007, STX $2007
    default: return {byte(), byte(), byte()};
    }
}

InesImage randomProgram(uint32_t seed) {
    std::mt19937 rng(seed);
    InesImage image(1, rng() % 2);
    image.flags6 = rng() % 2;
    std::vector<uint8_t> main;
    while (main.size() < 200) {
        const std::vector<uint8_t> piece = randomPiece(rng);
        main.insert(main.end(), piece.begin(), piece.end());
    }
    main.insert(main.end(), {0x4C, 0x00, 0x80}); // JMP $8000
    image.poke(0x8000, main);
    std::vector<uint8_t> handler;
    for (int i = 0; i < 3; i++) {
        const std::vector<uint8_t> piece = randomPiece(rng);
        handler.insert(handler.end(), piece.begin(), piece.end());
    }
    handler.push_back(0x40); // RTI
    image.poke(0x9000, handler);
    image.setVector(0xFFFA, 0x9000);
    for (uint8_t& b : image.chr)
        b = static_cast<uint8_t>(rng());
    return image;
}

TEST(RunBehind, RandomProgramsRunAsTickingDoes) {
    for (uint32_t seed = 1; seed <= 60; seed++) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Pair pair(randomProgram(seed));
        pair.run(3, seed % 2 == 0);
        if (HasFatalFailure())
            return;
    }
}

} // namespace
