#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nes {

// The base layer of the Debug Adapter Protocol: each message is a header of "Name: value" lines, each
// ended by "\r\n", then an empty line, then a body of exactly Content-Length bytes (JSON, UTF-8):
//   Content-Length: 52\r\n\r\n{"seq":1,"type":"request","command":"initialize",...}
// The reader takes the bytes as they arrive, in pieces of any size, and hands out whole bodies. A header
// without a Content-Length, with one that is not a plain number or larger than MAX_BODY, or a header
// longer than MAX_HEADER leaves no way to find where the next message begins: the reader is then broken
// and reads nothing more.
class MessageReader {
  public:
    static constexpr std::size_t MAX_HEADER = 1024;
    // The largest body taken: far above any request an editor makes (a writeMemory of the whole 64 KB
    // is under 90 KB of base64), small enough that a hostile length cannot exhaust memory.
    static constexpr std::size_t MAX_BODY = std::size_t{4} * 1024 * 1024;

    void feed(std::string_view bytes);
    // The next whole body, if one has arrived.
    std::optional<std::string> next();

    bool broken() const { return !error_text.empty(); }
    // Why it broke, in a line: "the header has no Content-Length".
    const std::string& error() const { return error_text; }
    // Bytes held that are not yet a whole message.
    std::size_t pending() const { return buffer.size(); }

  private:
    bool readHeader();

    std::string buffer;
    std::optional<std::size_t> body_length; // the header read, the body awaited
    std::string error_text;
};

// A body framed for sending: "Content-Length: N\r\n\r\n" and the body.
std::string frameMessage(std::string_view body);

} // namespace nes
