#include "Bus.h"

namespace {

constexpr uint16_t OAM_DMA = 0x4014;
constexpr uint16_t CONTROLLER_1 = 0x4016;
constexpr uint16_t CONTROLLER_2 = 0x4017;

} // namespace

Bus::Bus() {
    ram.fill(0x00);
    cpu.ConnectBus(this);
}

void Bus::cpuWrite(uint16_t addr, uint8_t data) {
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

// The PPU registers and the controller ports; the rest of 0x4000-0x7FFF (sound, unused, cartridge space
// that mapper 0 declines) reads 0x00.
uint8_t Bus::registerRead(uint16_t addr, bool readOnly) {
    if (addr <= PPU_REGISTERS_END)
        return ppu.cpuRead(addr & PPU_REGISTER_MASK, readOnly);
    if (addr == CONTROLLER_1 || addr == CONTROLLER_2) {
        // One button a read, most significant bit first; the port shifts on every read, inspecting or not.
        uint8_t& shift = controller_shift[addr & 1];
        const uint8_t data = (shift & 0x80) ? 1 : 0;
        shift = static_cast<uint8_t>(shift << 1);
        return data;
    }
    return 0x00;
}

uint8_t Bus::watchedRead(uint16_t addr) {
    const uint8_t data = decodeRead(addr, false);
    observer->onCpuRead(addr, data);
    return data;
}

void Bus::insertCartridge(const std::shared_ptr<Cartridge>& cartridge) {
    cart = cartridge;
    ppu.ConnectCartridge(cartridge);
}

void Bus::reset() {
    if (cart)
        cart->reset();
    cpu.reset();
    ppu.reset();
    tick_count = 0;
}

void Bus::clock() {
    ppu.clock();

    if (tick_count % 3 == 0) {
        if (!dma_active) {
            cpu.clock();
        } else if (dma_wait) {
            // The transfer starts on an odd CPU cycle: one or two cycles of waiting.
            if (tick_count & 1)
                dma_wait = false;
        } else if ((tick_count & 1) == 0) {
            dma_byte = cpuRead(static_cast<uint16_t>(dma_page << 8 | dma_offset));
        } else {
            ppu.oam_bytes[dma_offset] = dma_byte;
            dma_offset++;
            if (dma_offset == 0x00) {
                dma_active = false;
                dma_wait = true;
            }
        }
    }

    // An interrupt raised by the PPU in this tick reaches the CPU at the end of the same tick.
    if (ppu.nmi_pending) {
        ppu.nmi_pending = false;
        cpu.nmi();
    }

    tick_count++;
}
