// Arbitrary bytes as what an editor sends the debug adapter: the first byte chooses the size of the
// pieces they arrive in, the rest is the stream. Whatever the stream holds, the reader hands out only
// bodies within its limit, each of which frames and reads back as itself, in pieces of any size; once
// broken it hands out nothing more. Each body is then a request to a session attached to a console
// running a one-instruction loop (requests that could run the console for long, the steps over and out
// and the debug console's commands, are left out), which answers every request with one response.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "console/console.h"
#include "dap/dap_session.h"
#include "dap/message_reader.h"
#include "debugger/debugger.h"
#include "fuzz_support.h"

namespace {

class FuzzHost final : public nes::DapHost {
  public:
    bool isRunning() const override { return on; }
    void setRunning(bool run) override { on = run; }
    void showStop(const std::string&) override {}

  private:
    bool on = false;
};

// An NROM image whose program is JMP $8000 at every vector's target.
std::string loopImage() {
    std::string image = std::string("NES\x1a\x01\x01", 6) + std::string(10, '\0');
    std::string program(16384, '\0');
    program[0] = '\x4C'; // JMP $8000
    program[1] = '\x00';
    program[2] = '\x80';
    for (std::size_t vector = 0x3FFA; vector < 0x4000; vector += 2) {
        program[vector] = '\x00';
        program[vector + 1] = '\x80';
    }
    return image + program + std::string(8192, '\0');
}

// A body whose request could run the console for long.
bool runsLong(const std::string& body) {
    return body.find("next") != std::string::npos || body.find("stepOut") != std::string::npos ||
           body.find("repl") != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static fuzz_support::MemoryFile file;
    static const std::string image = loopImage();
    file.write(reinterpret_cast<const uint8_t*>(image.data()), image.size());

    const std::size_t piece = data[0] % 17 == 0 ? size : data[0] % 17;
    const std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);

    nes::Console console;
    FUZZ_CHECK(console.load(file.path(), nes::LoaderMessages::Quiet).ok);
    console.reset();
    console.finishInstruction();
    nes::Debugger debugger(console);
    FuzzHost host;
    int responses = 0;
    nes::DapSession session(
        host,
        [&responses](const std::string& body) {
            const nlohmann::json message = nlohmann::json::parse(body, nullptr, false);
            FUZZ_CHECK(!message.is_discarded());
            if (message["type"] == "response")
                responses++;
        },
        debugger);

    nes::MessageReader reader;
    for (std::size_t at = 0; at < stream.size() && !reader.broken(); at += piece) {
        reader.feed(stream.substr(at, piece));
        while (const auto body = reader.next()) {
            FUZZ_CHECK(body->size() <= nes::MessageReader::MAX_BODY);
            nes::MessageReader again;
            const std::string framed = nes::frameMessage(*body);
            for (std::size_t i = 0; i < framed.size(); i += 7)
                again.feed(std::string_view(framed).substr(i, 7));
            const auto read_back = again.next();
            FUZZ_CHECK(read_back && *read_back == *body && again.pending() == 0);
            if (runsLong(*body) || session.finished())
                continue;
            const nlohmann::json request = nlohmann::json::parse(*body, nullptr, false);
            const bool is_request =
                request.is_object() && request.contains("type") && request["type"] == "request";
            const int before = responses;
            session.handle(*body);
            // A request gets exactly one response; a body that is no object gets an error response.
            if (is_request || !request.is_object())
                FUZZ_CHECK(responses == before + 1);
        }
    }
    if (reader.broken())
        FUZZ_CHECK(!reader.next());
    return 0;
}
