// Arbitrary bytes as a breakpoint condition on a console in an arbitrary state. Whatever the text, the
// parse either gives a condition, which evaluates the same twice (its memory reads have no side
// effects) and keeps its text, or says why not and where: every error but the two limits' and "empty
// condition" names a column inside the text or just after it.
//
// Input layout: A, X, Y, SP, P, PC low, PC high, a byte for all of work RAM, then the condition's text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "architecture/Bus.h"
#include "debugger/expression.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t STATE_BYTES = 8;

bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// The number after the last "column " of a message, or 0.
std::size_t column(const std::string& error) {
    const std::size_t at = error.rfind("column ");
    if (at == std::string::npos)
        return 0;
    return static_cast<std::size_t>(std::strtoul(error.c_str() + at + 7, nullptr, 10));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < STATE_BYTES)
        return 0;
    static const std::unique_ptr<Bus> bus = std::make_unique<Bus>();
    static const nes::Labels labels = [] {
        nes::Labels names;
        names.add("counter", 0x0300);
        names.add("main::loop", 0xC010);
        names.add("@local", 0x0010);
        return names;
    }();
    bus->cpu.a = data[0];
    bus->cpu.x = data[1];
    bus->cpu.y = data[2];
    bus->cpu.sp = data[3];
    bus->cpu.status = data[4];
    bus->cpu.pc = static_cast<uint16_t>(data[5] | data[6] << 8);
    bus->ram.fill(data[7]);
    const std::string text(reinterpret_cast<const char*>(data + STATE_BYTES), size - STATE_BYTES);

    const nes::ConditionParse parsed = nes::parseCondition(text, labels);
    if (parsed.condition) {
        FUZZ_CHECK(parsed.error.empty());
        FUZZ_CHECK(parsed.condition->text() == text);
        const bool first = parsed.condition->evaluate(*bus);
        FUZZ_CHECK(parsed.condition->evaluate(*bus) == first);
        return 0;
    }
    FUZZ_CHECK(!parsed.error.empty());
    if (parsed.error == "empty condition" || startsWith(parsed.error, "condition too long"))
        return 0;
    const std::size_t at = column(parsed.error);
    FUZZ_CHECK(at >= 1 && at <= text.size() + 1);
    return 0;
}
