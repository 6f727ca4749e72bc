#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nes {

// Base64 (RFC 4648, with '=' padding), the protocol's form of memory contents.
std::string encodeBase64(const std::vector<uint8_t>& bytes);
// The bytes a text gives; empty when it is not base64 (a character outside the alphabet, bad padding).
std::optional<std::vector<uint8_t>> decodeBase64(const std::string& text);

} // namespace nes
