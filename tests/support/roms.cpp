#include "support/roms.h"

#include "symbols/labels.h"

namespace test_support {

uint16_t romSymbol(const std::string& rom, const std::string& name) {
    const std::filesystem::path debug_file = builtRom(rom).replace_extension(".dbg");
    nes::Labels symbols;
    for (const std::string& error : symbols.load(debug_file.string()))
        ADD_FAILURE() << error;
    const std::optional<uint16_t> value = symbols.find(name);
    if (!value) {
        ADD_FAILURE() << debug_file.string() << " has no symbol " << name;
        return 0;
    }
    return *value;
}

} // namespace test_support
