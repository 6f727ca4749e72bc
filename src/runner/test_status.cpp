/*
 * Keeps a copy of the CPU's writes to 0x6000-0x7FFF and reads the test ROM's signature, status and
 * text from that copy alone.
 */
#include "test_status.h"

#include "io/text.h"

namespace nes {

namespace {

constexpr std::array<uint8_t, 3> SIGNATURE = {0xDE, 0xB0, 0x61};

} // namespace

void TestStatus::onCpuWrite(uint16_t addr, uint8_t data) {
    if (addr < STATUS_BASE || addr > STATUS_END)
        return;
    const bool was_reporting = reporting();
    memory[addr - STATUS_BASE] = data;
    if (addr == STATUS_BASE) {
        // Uses the state before this write: a status byte that precedes the complete signature is
        // no result, so the ROM has to write 0x6000 again afterwards for one to count.
        status_written = was_reporting;
        reset_request = data == STATUS_RESET_REQUEST;
    } else if (addr < STATUS_TEXT && !was_reporting) {
        status_written = false; // the signature just completed: the status byte is older than it
    }
}

bool TestStatus::reporting() const {
    return memory[1] == SIGNATURE[0] && memory[2] == SIGNATURE[1] && memory[3] == SIGNATURE[2];
}

std::string TestStatus::text() const {
    std::string text;
    for (std::size_t i = STATUS_TEXT - STATUS_BASE; i < memory.size() && memory[i] != 0x00; i++) {
        const uint8_t c = memory[i];
        if ((c >= 0x20 && c <= 0x7E) || c == '\n' || c == '\t')
            text += static_cast<char>(c);
        else
            text += "\\x" + hex(c, 2);
    }
    return text;
}

} // namespace nes
