#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "CPU6502.h"
#include "Cartridge.h"
#include "PPU2C02.h"

// Sees the CPU-side accesses that have effects: the CPU's reads and writes and the sprite transfer's
// reads, each after it has happened, with the byte read or written. Inspecting reads are not shown.
// A debugger's watchpoints and a test runner's view of memory the console does not have use it.
class BusObserver {
  public:
    virtual void onCpuRead(uint16_t addr, uint8_t data) = 0;
    virtual void onCpuWrite(uint16_t addr, uint8_t data) = 0;
    // False for an observer that looks at writes only: the bus then shows it no reads, and runs loops
    // that only read the fast way as if nothing watched.
    bool wants_reads = true;

  protected:
    ~BusObserver() = default; // never owned through this interface
};

// The console as one object: it owns the CPU, the PPU and the 2 KB of work RAM, shares the inserted
// cartridge, decodes every CPU address and runs the master clock (one PPU cycle a tick, one CPU cycle
// every third tick).
class Bus {
  public:
    Bus();

    // Out of line: the fast way's instructions are compiled with everything they call inlined but this.
    [[gnu::noinline]] void cpuWrite(uint16_t addr, uint8_t data);
    // Every CPU read comes through here, so it lives in the header and is forced inline into the CPU, with
    // the functions it calls here: left to the compiler, it was compiled out of line or not depending on
    // the size of code elsewhere.
    [[gnu::always_inline]] uint8_t cpuRead(uint16_t addr, bool readOnly = false) {
        if (observer && !readOnly) [[unlikely]]
            return watchedRead(addr);
        return unwatchedRead(addr, readOnly);
    }

    void insertCartridge(const std::shared_ptr<Cartridge>& cartridge);
    void reset();
    // One master tick: the PPU's cycle, then the CPU's (every third tick), then the interrupt the PPU
    // raised in it. With the PPU up to date (ppuBehind() 0), as every run of the driver leaves it.
    void clock();

    // The fast way to run the same console, for runs that are looked at only between instructions and at
    // the ends of frames. The CPU runs an instruction at a time (it does an instruction's whole work on
    // the first cycle of its budget) and the PPU is left behind, then caught up exactly (PPU2C02::runDots)
    // before anything could see the difference: before a CPU or transfer read of 0x2000-0x3FFF (of the
    // status register only when the cycles owed hold the start or end of vertical blank), before a CPU
    // write outside work RAM, at the tick where the PPU raises its interrupt or ends a frame, and
    // whenever catchUpPpu is called. tick_count and everything but the PPU are always up to date; the
    // PPU and the picture are up to date once ppuBehind() is 0. The CPU's reads go through a map of the
    // memory by page, made when the cartridge is inserted, instead of asking the mapper each time.
    enum RunEvent : uint8_t {
        BETWEEN_INSTRUCTIONS = 0x01, // a tick ended an instruction's budget: cpu.complete() turned true
        FRAME_END = 0x02,            // frame_complete is raised after a tick
    };
    // Runs at least one tick and stops after the first one after which frame_complete is raised or, when
    // `between_instructions`, the CPU's budget has run out (cpu.complete() turned true in that tick);
    // returns which, both possibly. The PPU is up to date after a frame's end, and may be behind at a
    // stop between instructions. Between two calls, anything that changes the PPU directly calls
    // catchUpPpu first.
    uint8_t runBehind(bool between_instructions);
    // A run that stops between instructions asks at every point whether to stop; with `stops` (a map of
    // the 64 KB, nonzero at each instruction where it may), it says that it stops nowhere else, and the
    // points inside a loop that waits (see IdleLoop) are not asked about when none of its bytes is
    // marked. Null (the default) for one that may stop anywhere. Set when a run begins, cleared after.
    void allowIdleSkips(const uint8_t* stops) {
        idle_stops = stops;
        idle_loop.seen = false;
    }
    // PPU cycles owed to the PPU for the ticks run so far; 0 except during and between runBehind calls.
    uint32_t ppuBehind() const { return ppu_behind; }
    void catchUpPpu() {
        if (ppu_behind != 0) {
            ppu.runDots(ppu_behind);
            ppu_behind = 0;
        }
    }

    // The ports: a write to OAM_DMA starts the sprite memory transfer; a write to CONTROLLER_1 or
    // CONTROLLER_2 latches that port's buttons, and each read of the port shifts one out, in bit 0.
    static constexpr uint16_t OAM_DMA = 0x4014;
    static constexpr uint16_t CONTROLLER_1 = 0x4016;
    static constexpr uint16_t CONTROLLER_2 = 0x4017;

    uint32_t tick_count = 0;
    std::array<uint8_t, 2> controller_shift{};

    // Sprite memory transfer (a write to 0x4014 copies one 256-byte page into the PPU's OAM).
    uint8_t dma_page = 0x00;
    uint8_t dma_offset = 0x00;
    uint8_t dma_byte = 0x00;
    bool dma_active = false;
    bool dma_wait = true;

    PPU2C02 ppu;
    CPU6502 cpu;
    std::array<uint8_t, 2048> ram{};
    std::shared_ptr<Cartridge> cart;
    // Live buttons per port, written by the front end; bit 7 (A) is shifted out first.
    std::array<uint8_t, 2> controller{};

    // Not owned; null while nothing watches the bus.
    BusObserver* observer = nullptr;

  private:
    static constexpr uint16_t RAM_END = 0x1FFF; // 2 KB of RAM mirrored four times
    static constexpr uint16_t RAM_MASK = 0x07FF;
    static constexpr uint16_t PPU_REGISTERS_END = 0x3FFF; // eight registers mirrored from 0x2000
    static constexpr uint16_t PPU_REGISTER_MASK = 0x0007;

    // The PPU registers and the ports. Kept out of line: inlined, their paths made every program and RAM
    // read save and restore five registers.
    [[gnu::noinline]] uint8_t registerRead(uint16_t addr, bool readOnly);

    // While runBehind runs, CPU reads go through read_pages: the same bytes as the exact decoding gives,
    // without asking the mapper. A page the map leaves empty is the registers' and the ports', or one the
    // cartridge answers in part, decoded exactly; both out of line.
    [[gnu::always_inline]] uint8_t unwatchedRead(uint16_t addr, bool readOnly) {
        if (!paged_reads)
            return decodeRead(addr, readOnly);
        if (const uint8_t* const page = read_pages[addr >> Cartridge::PAGE_BITS]) [[likely]]
            return page[addr & Cartridge::PAGE_MASK];
        return unpagedRead(addr, readOnly);
    }
    [[gnu::noinline]] uint8_t unpagedRead(uint16_t addr, bool readOnly);
    // The exact decoding: the cartridge first, then work RAM, then the registers and ports.
    [[gnu::always_inline]] uint8_t decodeRead(uint16_t addr, bool readOnly) {
        uint8_t data = 0x00;
        if (cart && cart->cpuRead(addr, data))
            return data;
        if (addr <= RAM_END)
            return ram[addr & RAM_MASK];
        return registerRead(addr, readOnly);
    }
    // A read while an observer watches: decoded, then shown to it. Out of line, so that the check is
    // all that an unwatched read pays.
    [[gnu::noinline]] uint8_t watchedRead(uint16_t addr);

    // The CPU's memory map by page for the fast way (see Cartridge::mapCpuPages): work RAM's four mirrors,
    // then what the cartridge answers; empty elsewhere. Made when a cartridge is inserted.
    void mapPages();
    Cartridge::CpuPages read_pages{};
    uint64_t decoded_pages = 0; // the pages the cartridge answers in part, bit n for page n
    bool paged_reads = false;   // runBehind is running: reads go through read_pages
    uint8_t runInstructions(bool between_instructions);
    uint8_t runInstruction();

    // The CPU's part of a tick that is a CPU cycle, and the interrupt at the end of a tick.
    void cpuCycle();
    void takeInterrupt();

    // While the PPU is behind (lookAhead, when it was last up to date): the tick in which it may next raise
    // nmi_pending or frame_complete, and how many of its cycles leave status as it is.
    void lookAhead();
    uint32_t ppu_behind = 0;
    uint32_t signal_tick = 0;
    uint32_t status_dots = 0;

    // A loop that waits: a program waiting for its next frame often turns in two or three instructions
    // that only read (CMP $D2 / BEQ, BIT $2002 / BPL, a JMP to itself) until its NMI handler changes what
    // they read. Once a turn has left the registers as the turn before left them, every later turn does
    // the same until a signal, a write or a change of status, so the fast way moves the count past the
    // turns that end short of those instead of running them (skipIdleTurns).
    struct IdleLoop {
        uint16_t start = 0;                 // the loop's first instruction
        uint16_t end = 0;                   // the branch or jump that closes it
        uint32_t turn = 0;                  // ticks a turn takes; 0 when the loop does more than read
        bool reads_status = false;          // one of its reads is PPU status
        bool seen = false;                  // `at` and `registers` hold the end of a turn
        uint32_t at = 0;                    // the tick of the last turn's closing branch
        uint32_t behind_from = 0;           // the first tick the PPU was owed then
        std::array<uint8_t, 6> registers{}; // the CPU's, and PPU status as a read would give it
    };
    [[gnu::noinline]] uint32_t skipIdleTurns(uint16_t end, bool between_instructions);
    IdleLoop examineLoop(uint16_t start, uint16_t end) const;
    IdleLoop idle_loop;
    const uint8_t* idle_stops = nullptr;
};

[[gnu::always_inline]] inline uint8_t CPU6502::read(uint16_t addr) {
    return bus ? bus->cpuRead(addr, false) : 0x00;
}

[[gnu::always_inline]] inline void CPU6502::startInstruction() {
    opcode = read(pc++);
    row_functions[opcode](*this);
}

[[gnu::always_inline]] inline void CPU6502::clock() {
    if (cycles == 0) {
        opcode = read(pc++);
        const INSTRUCTION& instruction = opcode_table[opcode];
        cycles = instruction.base_cycles;
        const uint8_t mode_extra = (this->*instruction.addressing_mode)();
        const uint8_t operation_extra = (this->*instruction.operation)();
        // Branches add their own cycles to the budget; the page-crossing cycle counts only when both the
        // mode and the operation allow it.
        cycles += mode_extra & operation_extra;
    }
    cycles--;
}
