/*
 * Incoming bytes collect in one buffer, which is cut into message bodies in two alternating
 * phases. While body_length is empty, next() looks for a header; once it is set, next() waits for
 * that many bytes. Feeding only appends, so several messages may arrive in one piece and next()
 * has to be called until it returns nothing. An error text, once set, stays set and stops both
 * feeding and reading.
 */
#include "message_reader.h"

#include <algorithm>
#include <cctype>

#include "io/text.h"

namespace nes {

namespace {

constexpr std::string_view HEADER_END = "\r\n\r\n";
constexpr std::string_view LINE_END = "\r\n";

// Ignores case, so "content-length" matches too. The sizes are compared first because std::equal
// would otherwise read past the end of a shorter b.
bool sameName(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

} // namespace

void MessageReader::feed(std::string_view bytes) {
    if (!broken())
        buffer.append(bytes);
}

std::optional<std::string> MessageReader::next() {
    if (broken())
        return std::nullopt;
    if (!body_length && !readHeader())
        return std::nullopt;
    // A length of 0 passes at once and yields an empty string, which differs from nullopt.
    if (buffer.size() < *body_length)
        return std::nullopt;
    std::string body = buffer.substr(0, *body_length);
    buffer.erase(0, *body_length);
    body_length.reset();
    return body;
}

// Reads the header at the start of the buffer once it is whole; false while it is not, or when it breaks
// the reader.
bool MessageReader::readHeader() {
    const std::size_t end = buffer.find(HEADER_END);
    // The limit includes the blank line: an end mark found at 1020 fits (1020 + 4 = 1024), one at
    // 1021 does not. With no mark yet, 1023 bytes still wait and 1024 break the reader.
    if (end == std::string::npos || end + HEADER_END.size() > MAX_HEADER) {
        if (end != std::string::npos || buffer.size() >= MAX_HEADER)
            error_text = "a message header longer than " + std::to_string(MAX_HEADER) + " bytes";
        return false;
    }

    std::optional<std::size_t> length;
    // Keeping the last field's line end lets each find in the loop succeed. The view points into
    // buffer, so nothing may be erased until the loop is over.
    std::string_view header(buffer.data(), end + LINE_END.size());
    while (!header.empty()) {
        const std::size_t line_end = header.find(LINE_END);
        const std::string_view line = header.substr(0, line_end);
        header.remove_prefix(line_end + LINE_END.size());
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) {
            error_text = "a header line without a colon";
            return false;
        }
        if (!sameName(trimmed(line.substr(0, colon)), "Content-Length"))
            continue; // Content-Type and any other field say nothing the reader needs
        uint64_t value = 0;
        const std::string number(trimmed(line.substr(colon + 1)));
        if (!parseNumber(number, 10, MAX_BODY, value)) {
            error_text = "a Content-Length that is not a number up to " + std::to_string(MAX_BODY) + ": \"" +
                         number.substr(0, 40) + "\"";
            return false;
        }
        // A repeated field is accepted when it gives the same value.
        if (length && *length != value) {
            error_text = "two different Content-Length fields";
            return false;
        }
        length = static_cast<std::size_t>(value);
    }
    if (!length) {
        error_text = "a message header without a Content-Length";
        return false;
    }
    buffer.erase(0, end + HEADER_END.size());
    body_length = length;
    return true;
}

std::string frameMessage(std::string_view body) {
    std::string framed = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    framed.append(body);
    return framed;
}

} // namespace nes
