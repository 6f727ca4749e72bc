/*
 * Picks the writes to two chosen addresses out of the bus traffic and passes every write on.
 */
#include "ports.h"

namespace nes {

OutputPorts::OutputPorts(std::optional<uint16_t> output, std::optional<uint16_t> exit, BusObserver* next)
    : output_port(output), exit_port(exit), next_observer(next) {}

void OutputPorts::onCpuWrite(uint16_t addr, uint8_t data) {
    // An empty optional equals no address, so an unset port never matches.
    if (addr == output_port) {
        if (text.size() < MAX_OUTPUT)
            text += static_cast<char>(data);
        else
            output_cut = true;
    }
    if (addr == exit_port && !exit_code)
        exit_code = data;
    if (next_observer)
        next_observer->onCpuWrite(addr, data);
}

} // namespace nes
