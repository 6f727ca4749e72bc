#include "Bus.h"

namespace {

// CPU cycles fall on the ticks whose count is a multiple of three. n is one exactly when n times 0xAAAAAAAB,
// the inverse of 3 modulo 2^32, is at most (2^32 - 1) / 3: the multiplication takes the multiples of three
// to 0 to (2^32 - 1) / 3 and every other number above it. One multiplication and one comparison a tick
// instead of a division.
constexpr bool isCpuTick(uint32_t t) {
    return t * 0xAAAAAAABu <= 0x55555555u;
}
static_assert(isCpuTick(0) && !isCpuTick(1) && !isCpuTick(2) && isCpuTick(3) && isCpuTick(0xFFFFFFFF) &&
              !isCpuTick(0xFFFFFFFE) && !isCpuTick(0xFFFFFFFD) && isCpuTick(0xFFFFFFFC));

} // namespace

Bus::Bus() {
    ram.fill(0x00);
    cpu.ConnectBus(this);
    mapPages();
}

void Bus::cpuWrite(uint16_t addr, uint8_t data) {
    // Outside work RAM a write may change what the PPU does next (its registers, a mapper's banks).
    if (addr > RAM_END)
        catchUpPpu();
    if (!cart || !cart->cpuWrite(addr, data)) {
        if (addr <= RAM_END) {
            ram[addr & RAM_MASK] = data;
        } else if (addr <= PPU_REGISTERS_END) {
            ppu.cpuWrite(addr & PPU_REGISTER_MASK, data);
        } else if (addr == CONTROLLER_1 || addr == CONTROLLER_2) {
            // Any write to a port latches that port's buttons; the data byte does not matter.
            controller_shift[addr & 1] = controller[addr & 1];
        } else if (addr == OAM_DMA) {
            dma_page = data;
            dma_offset = 0x00;
            dma_active = true;
        }
    }
    if (observer) [[unlikely]]
        observer->onCpuWrite(addr, data);
}

// What the bus answers itself, past the cartridge and work RAM: the PPU registers (0x2000-0x3FFF) and the
// controller ports (0x4016, 0x4017). Everything else the cartridge leaves reads 0x00: the sound unit's
// registers and 0x4014 (write-only), 0x4018-0x7FFF (but for the program RAM at 0x6000-0x7FFF that some
// cartridges carry), and 0x8000-0xFFFF when there is no cartridge or its mapper declines.
uint8_t Bus::registerRead(uint16_t addr, bool readOnly) {
    if (addr <= PPU_REGISTERS_END) {
        addr &= PPU_REGISTER_MASK;
        // Status is the one register a program polls. Nothing but the start and end of vertical blank
        // changes it, and its read's effects (the flag and the write toggle cleared) touch nothing the
        // PPU's cycles use, so while neither lies in the cycles owed it is read without catching up.
        if (ppu_behind != 0 && (addr != PPU2C02::STATUS || readOnly || ppu_behind >= status_dots))
            catchUpPpu();
        return ppu.cpuRead(addr, readOnly);
    }
    if (addr == CONTROLLER_1 || addr == CONTROLLER_2) {
        // One button a read, most significant bit first; the port shifts on every read, inspecting or not.
        uint8_t& shift = controller_shift[addr & 1];
        const uint8_t data = (shift & 0x80) ? 1 : 0;
        shift = static_cast<uint8_t>(shift << 1);
        return data;
    }
    return 0x00;
}

uint8_t Bus::unpagedRead(uint16_t addr, bool readOnly) {
    if (decoded_pages & (uint64_t{1} << (addr >> Cartridge::PAGE_BITS)))
        return decodeRead(addr, readOnly);
    return registerRead(addr, readOnly); // declined by the cartridge, past work RAM
}

uint8_t Bus::watchedRead(uint16_t addr) {
    const uint8_t data = unwatchedRead(addr, false);
    if (observer->wants_reads)
        observer->onCpuRead(addr, data);
    return data;
}

void Bus::insertCartridge(const std::shared_ptr<Cartridge>& cartridge) {
    catchUpPpu();
    cart = cartridge;
    ppu.ConnectCartridge(cartridge);
    mapPages();
}

void Bus::mapPages() {
    static_assert((RAM_MASK + 1) % (Cartridge::PAGE_MASK + 1) == 0, "RAM's mirrors are whole pages");
    read_pages.fill(nullptr);
    for (uint32_t addr = 0; addr <= RAM_END; addr += Cartridge::PAGE_MASK + 1)
        read_pages[addr >> Cartridge::PAGE_BITS] = ram.data() + (addr & RAM_MASK);
    decoded_pages = cart ? cart->mapCpuPages(read_pages) : 0;
}

void Bus::reset() {
    catchUpPpu();
    if (cart)
        cart->reset();
    cpu.reset();
    ppu.reset();
    tick_count = 0;
}

// A transfer step while one runs, else a cycle of the CPU. CPU cycles fall on the ticks whose count is
// a multiple of three, and 3k is odd exactly when k is, so the tick count's parity is the CPU cycle's:
// the transfer's alignment is read off it (until the 32-bit count wraps, which 2^32 ticks take).
[[gnu::always_inline]] inline void Bus::cpuCycle() {
    if (!dma_active) {
        cpu.clock();
    } else if (dma_wait) {
        // The transfer starts on an odd CPU cycle: one or two cycles of waiting.
        if (tick_count & 1)
            dma_wait = false;
    } else if ((tick_count & 1) == 0) {
        dma_byte = cpuRead(static_cast<uint16_t>(dma_page << 8 | dma_offset));
    } else {
        if (ppu.spritesEnabled()) [[unlikely]] {
            // Through the OAM data register, as on the console: from OAMADDR, and lost while the PPU
            // renders, which the PPU must be up to date to tell.
            if (ppu_behind != 0 && !ppu.oamUntouchedUntilFrameEnd())
                catchUpPpu();
            ppu.writeOamData(dma_byte);
        } else {
            ppu.oam_bytes[dma_offset] = dma_byte;
        }
        dma_offset++;
        if (dma_offset == 0x00) {
            dma_active = false;
            dma_wait = true;
        }
    }
}

// An interrupt raised by the PPU in a tick reaches the CPU at the end of the same tick.
[[gnu::always_inline]] inline void Bus::takeInterrupt() {
    if (ppu.nmi_pending) {
        ppu.nmi_pending = false;
        cpu.nmi();
    }
}

void Bus::clock() {
    ppu.clock();
    if (isCpuTick(tick_count))
        cpuCycle();
    takeInterrupt();
    tick_count++;
}

// ---- Running with the PPU behind ---------------------------------------------------------------------

namespace {

// CPU cycles fall on the ticks whose 32-bit count is a multiple of three. 2^32 is not one, so where the
// count wraps two come together: 0xFFFFFFFF and 0.
constexpr uint32_t LAST_TICK = 0xFFFFFFFF;
static_assert(LAST_TICK % 3 == 0);

// The first CPU cycle at or after tick t: at most LAST_TICK, itself one.
uint32_t firstCpuTick(uint32_t t) {
    const uint32_t past = t % 3;
    return past == 0 ? t : t + 3 - past;
}

// cpuTickAfter where the count wraps on the way: the CPU cycles up to LAST_TICK, then 0, 3, 6 ...
[[gnu::noinline]] uint32_t cpuTickAcrossWrap(uint32_t t, uint32_t n) {
    const uint32_t before_wrap = (LAST_TICK - t) / 3;
    return 3 * (n - before_wrap - 1);
}

// The CPU cycle n cycles after the CPU cycle at tick t.
uint32_t cpuTickAfter(uint32_t t, uint32_t n) {
    if (3 * uint64_t{n} <= LAST_TICK - t) [[likely]]
        return t + 3 * n;
    return cpuTickAcrossWrap(t, n);
}

// The CPU cycles among ticks t to u, both included, u being reached from t before the count comes back.
uint32_t cpuTicksBetween(uint32_t t, uint32_t u) {
    constexpr uint64_t WRAP = uint64_t{LAST_TICK} + 1;
    const auto multiples_below = [](uint64_t x) { return (x + 2) / 3; };
    const uint64_t end = uint64_t{t} + (u - t) + 1; // one past u, not wrapped
    if (end <= WRAP)
        return static_cast<uint32_t>(multiples_below(end) - multiples_below(t));
    return static_cast<uint32_t>(multiples_below(WRAP) - multiples_below(t) + multiples_below(end - WRAP));
}

} // namespace

// With the PPU up to date at tick_count: where it may next raise a signal or change status.
void Bus::lookAhead() {
    signal_tick = tick_count + ppu.dotsUntilSignal() - 1;
    status_dots = ppu.dotsUntilStatusChange();
}

// The reads by page hold while the run lasts: nothing but insertCartridge changes the mapping.
uint8_t Bus::runBehind(bool between_instructions) {
    paged_reads = true;
    uint8_t events = between_instructions ? runInstruction() : 0;
    if (events == 0)
        events = runInstructions(between_instructions);
    paged_reads = false;
    return events;
}

// Between two instructions with no transfer under way and no signal due before the budget ends, what
// runInstructions(true) does in its first turn: the instruction at the CPU's next tick and the end of its
// budget, then BETWEEN_INSTRUCTIONS. A run stopped between every two instructions (the debugger's, with a
// breakpoint) spends most of its time here. Anything else it leaves to runInstructions, from where it got
// to, and returns 0.
uint8_t Bus::runInstruction() {
    if (cpu.cycles != 0 || dma_active || ppu_behind == 0)
        return 0;
    const uint32_t now = tick_count;
    const uint32_t at = firstCpuTick(now);
    if (at - now >= signal_tick - now)
        return 0;
    ppu_behind += at - now + 1;
    tick_count = at;
    const uint16_t from = cpu.pc;
    cpu.startInstruction();
    tick_count = at + 1;
    if (ppu_behind == 0)
        lookAhead();
    if (dma_active)
        return 0;
    uint32_t turns_end = at; // the tick of the instruction's start, or of the last skipped turn's
    if (cpu.pc <= from && idle_stops) [[unlikely]]
        turns_end += skipIdleTurns(from, true);
    const uint32_t end = cpuTickAfter(cpuTickAfter(turns_end, 1), cpu.cycles - 1);
    if (end - (turns_end + 1) >= signal_tick - (turns_end + 1))
        return 0;
    ppu_behind += end - turns_end;
    tick_count = end + 1;
    cpu.cycles = 0;
    return BETWEEN_INSTRUCTIONS;
}

// Each turn of the outer loop finds the next tick in which something can happen and runs the ticks up to
// it at once: the CPU's next tick that does something (a transfer step, an instruction's start or, when
// asked for, the end of a budget), unless the PPU may raise a signal before it. The ticks skipped only
// count the CPU's budget down and owe the PPU its cycles. The inner loop is the same for the common case,
// instructions one after another (and the ends of their budgets, when asked for) with nothing else due: it
// leaves everything else to the outer one.
uint8_t Bus::runInstructions(bool between_instructions) {
    if (ppu_behind == 0)
        lookAhead();
    idle_loop.seen = false;                       // a turn counts only when seen whole in this run
    uint32_t cpu_tick = firstCpuTick(tick_count); // the CPU's first cycle from the next tick on
    while (true) {
        while (!dma_active) {
            const uint32_t now = tick_count;
            if (between_instructions && cpu.cycles != 0) {
                // The end of the budget under way is the stop.
                const uint32_t end = cpuTickAfter(cpu_tick, cpu.cycles - 1);
                if (end - now >= signal_tick - now)
                    break;
                ppu_behind += end - now + 1;
                tick_count = end + 1;
                cpu.cycles = 0;
                return BETWEEN_INSTRUCTIONS;
            }
            const uint32_t at = cpuTickAfter(cpu_tick, cpu.cycles);
            if (at - now >= signal_tick - now)
                break; // the PPU may raise a signal first, or in the instruction's own tick
            ppu_behind += at - now + 1;
            tick_count = at;
            cpu.cycles = 0; // counted down on the CPU cycles before this one
            const uint16_t from = cpu.pc;
            cpu.startInstruction();
            tick_count = at + 1;
            cpu_tick = cpuTickAfter(at, 1);
            // Caught up during the instruction, short of the signal's tick: no signal raised yet.
            if (ppu_behind == 0)
                lookAhead();
            // A jump back: perhaps the end of a turn of a loop that waits.
            if (cpu.pc <= from && !between_instructions) [[unlikely]]
                cpu_tick += skipIdleTurns(from, false);
        }

        const uint32_t now = tick_count;
        const uint32_t owed = cpu.cycles;
        uint32_t at = cpu_tick;
        bool budget_end = false;
        if (!dma_active && owed != 0) {
            budget_end = between_instructions;
            at = cpuTickAfter(cpu_tick, budget_end ? owed - 1 : owed);
        }

        // Distances from now, so that the comparison holds across the wrap of the count.
        const bool signal_first = signal_tick - now < at - now;
        const uint32_t tick = signal_first ? signal_tick : at;
        ppu_behind += tick - now + 1;
        tick_count = tick;
        uint8_t events = 0;
        if (signal_first) {
            cpu.cycles = static_cast<uint8_t>(owed - cpuTicksBetween(now, tick));
        } else if (budget_end) {
            cpu.cycles = 0;
            events = BETWEEN_INSTRUCTIONS;
        } else {
            if (!dma_active)
                cpu.cycles = 0; // counted down on the CPU cycles before this one
            cpuCycle();
        }

        if (tick == signal_tick)
            catchUpPpu();
        const bool caught_up = ppu_behind == 0;
        if (ppu.nmi_pending) {
            takeInterrupt();
            // The interrupt sequence's budget replaces the spent one.
            events &= static_cast<uint8_t>(~BETWEEN_INSTRUCTIONS);
        }
        tick_count = tick + 1;
        cpu_tick = signal_first ? firstCpuTick(tick_count) : cpuTickAfter(tick, 1);
        if (caught_up) {
            if (ppu.frame_complete)
                events |= FRAME_END;
            lookAhead();
        }
        if (events != 0)
            return events;
    }
}

// Called after an instruction at the tick before tick_count jumped back from `end` to the PC: when that
// closes a turn of a loop that only reads, and the turn left the registers as the one before it did in
// exactly a turn's ticks (no interrupt between), every turn after it is the same until the PPU may raise
// a signal, or status may change where the loop reads it. The turns that end short of both, less two, are
// skipped: the count and the PPU's debt move on by their ticks, and the CPU, which they leave as it is, is
// at the end of the last of them. Returns the ticks skipped.
uint32_t Bus::skipIdleTurns(uint16_t end, bool between_instructions) {
    if (observer && observer->wants_reads)
        return 0; // a watcher is shown every read
    if (between_instructions && !idle_stops)
        return 0; // every point is asked about
    if (idle_loop.start != cpu.pc || idle_loop.end != end)
        idle_loop = examineLoop(cpu.pc, end);
    if (idle_loop.turn == 0)
        return 0;
    if (between_instructions) {
        // None of the loop's points may be a stop: the closing instruction is at most three bytes long.
        for (uint32_t addr = idle_loop.start; addr <= uint32_t{idle_loop.end} + 2u; addr++)
            if (idle_stops[addr & 0xFFFF])
                return 0;
    }
    // A turn that the PPU's catching up fell in may have read status before and after a change; one
    // that changed status (its read cleared the vertical blank flag) reads it differently from the next.
    const uint32_t at = tick_count - 1;
    const uint32_t behind_from = tick_count - ppu_behind;
    const std::array<uint8_t, 6> registers = {cpu.a, cpu.x, cpu.y, cpu.sp, cpu.status, ppu.status};
    if (!idle_loop.seen || at - idle_loop.at != idle_loop.turn || behind_from != idle_loop.behind_from ||
        registers != idle_loop.registers) {
        idle_loop.seen = true;
        idle_loop.at = at;
        idle_loop.behind_from = behind_from;
        idle_loop.registers = registers;
        return 0;
    }
    // Ticks after `at` in which every instruction of the skipped turns starts short of the signal's tick,
    // and every read of status is answered as it is now, without bringing the PPU up to date; the count
    // does not wrap on the way.
    uint32_t room = std::min(signal_tick - at, LAST_TICK - at);
    if (idle_loop.reads_status)
        room = std::min(room, status_dots > ppu_behind ? status_dots - ppu_behind : 0);
    const uint32_t turns = room / idle_loop.turn;
    if (turns <= 2)
        return 0;
    const uint32_t skipped = (turns - 2) * idle_loop.turn;
    tick_count += skipped;
    ppu_behind += skipped;
    idle_loop.at += skipped;
    return skipped;
}

// A loop from `start` to the branch or jump at `end` that leads back to it, if every instruction in it
// only reads memory that stays the same while it turns (work RAM, the cartridge's mapped pages) or PPU
// status, read through the map by page; its turn's ticks, or 0.
Bus::IdleLoop Bus::examineLoop(uint16_t start, uint16_t end) const {
    IdleLoop loop;
    loop.start = start;
    loop.end = end;
    constexpr uint16_t LONGEST = 16; // bytes before the closing instruction
    if (end - start > LONGEST)
        return loop;
    const auto peek = [this](uint16_t addr, uint8_t& data) {
        const uint8_t* const page = read_pages[addr >> Cartridge::PAGE_BITS];
        if (page)
            data = page[addr & Cartridge::PAGE_MASK];
        return page != nullptr;
    };
    using Step = CPU6502::LoopStep;
    uint32_t cycles = 0;
    uint16_t pc = start;
    while (true) {
        uint8_t opcode = 0, lo = 0, hi = 0;
        if (!peek(pc, opcode))
            return loop;
        const Step step = CPU6502::loopStep(opcode);
        cycles += CPU6502::baseCycles(opcode);
        const uint16_t length = step == Step::ABSOLUTE || step == Step::JUMP ? 3
                                : step == Step::REGISTERS                    ? 1
                                                                             : 2;
        if (length > 1 && !peek(static_cast<uint16_t>(pc + 1), lo))
            return loop;
        if (length > 2 && !peek(static_cast<uint16_t>(pc + 2), hi))
            return loop;
        const uint16_t operand = static_cast<uint16_t>(hi << 8 | lo);
        const uint16_t next = static_cast<uint16_t>(pc + length);
        if (pc == end) {
            // The closing instruction: taken back to the start, with a branch's extra cycle and the one
            // for a target on another page.
            if (step == Step::JUMP && operand == start)
                break;
            if (step == Step::BRANCH && static_cast<uint16_t>(next + static_cast<int8_t>(lo)) == start) {
                cycles += (next & 0xFF00) != (start & 0xFF00) ? 2 : 1;
                break;
            }
            return loop;
        }
        if (step == Step::ABSOLUTE) {
            uint8_t ignored = 0;
            const bool status = operand >= 0x2000 && operand <= PPU_REGISTERS_END &&
                                (operand & PPU_REGISTER_MASK) == PPU2C02::STATUS;
            if (status)
                loop.reads_status = true;
            else if (!peek(operand, ignored))
                return loop;
        } else if (step != Step::REGISTERS && step != Step::IMMEDIATE && step != Step::ZERO_PAGE) {
            return loop;
        }
        if (next > end || next <= pc)
            return loop;
        pc = next;
    }
    loop.turn = 3 * cycles;
    return loop;
}
