// MessageReader: the protocol's frames read from pieces of any size, and every way a header can be
// broken; base64 as the memory requests carry it.
#include "dap/message_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dap/base64.h"

namespace {

// Stops at the first empty result, which next() gives both when it needs more bytes and when the
// header is broken, so callers check broken() apart. A message with an empty body is still a
// result and does not end the loop.
std::vector<std::string> readAll(nes::MessageReader& reader) {
    std::vector<std::string> bodies;
    while (auto body = reader.next())
        bodies.push_back(*body);
    return bodies;
}

TEST(MessageReader, ReadsWholeBodiesFromPiecesOfAnySize) {
    // The third message is written by hand to cover what frameMessage may not produce: a
    // lower-case field name, spaces around the value and a second field.
    const std::string stream = nes::frameMessage("{\"seq\":1}") + nes::frameMessage("") +
                               "content-length:  3 \r\nContent-Type: application/json\r\n\r\n[1]";
    // Size 1 splits the stream between all its bytes, even inside a "\r\n"; the last size feeds it
    // whole.
    for (std::size_t piece = 1; piece <= stream.size(); piece++) {
        SCOPED_TRACE("pieces of " + std::to_string(piece));
        nes::MessageReader reader;
        std::vector<std::string> bodies;
        for (std::size_t at = 0; at < stream.size(); at += piece) {
            // substr shortens the last piece when fewer than `piece` bytes are left.
            reader.feed(std::string_view(stream).substr(at, piece));
            for (const std::string& body : readAll(reader))
                bodies.push_back(body);
        }
        EXPECT_EQ(bodies, (std::vector<std::string>{"{\"seq\":1}", "", "[1]"}));
        EXPECT_FALSE(reader.broken());
        EXPECT_EQ(reader.pending(), 0u);
    }
}

TEST(MessageReader, WaitsForTheRestOfABody) {
    nes::MessageReader reader;
    reader.feed("Content-Length: 10\r\n\r\n12345");
    EXPECT_FALSE(reader.next());
    // Five of the ten promised bytes were held back; these complete the body and leave "extra", 5
    // bytes, pending as the start of a header, which is not yet an error.
    reader.feed("67890extra");
    EXPECT_EQ(reader.next(), "1234567890");
    EXPECT_FALSE(reader.next());
    EXPECT_EQ(reader.pending(), 5u);
    EXPECT_FALSE(reader.broken());
}

TEST(MessageReader, ABrokenHeaderStopsTheReader) {
    // With "X-" in front this is two bytes over the limit. It has no colon either, so the expected
    // error also shows that length is judged before the fields.
    const std::string too_long(nes::MessageReader::MAX_HEADER, 'x');
    struct Case {
        const char* what;
        std::string stream;
        // The limits are spelled out in these texts, so a change to MAX_BODY or MAX_HEADER must be
        // made here too.
        const char* error;
    } cases[] = {
        {"not a number", "Content-Length: 1O\r\n\r\n{}",
         "a Content-Length that is not a number up to 4194304: \"1O\""},
        {"negative", "Content-Length: -1\r\n\r\n",
         "a Content-Length that is not a number up to 4194304: \"-1\""},
        {"empty", "Content-Length:\r\n\r\n", "a Content-Length that is not a number up to 4194304: \"\""},
        {"past the limit", "Content-Length: 4194305\r\n\r\n",
         "a Content-Length that is not a number up to 4194304: \"4194305\""},
        {"no length", "Content-Type: x\r\n\r\n{}", "a message header without a Content-Length"},
        {"no colon", "Content-Length 2\r\n\r\n{}", "a header line without a colon"},
        {"two lengths", "Content-Length: 2\r\nContent-Length: 1\r\n\r\n{}",
         "two different Content-Length fields"},
        {"a header without its end", "X-" + too_long, "a message header longer than 1024 bytes"},
        {"a long header with its end", "X-" + too_long + "\r\n\r\n",
         "a message header longer than 1024 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        nes::MessageReader reader;
        reader.feed(c.stream);
        EXPECT_FALSE(reader.next());
        EXPECT_TRUE(reader.broken());
        EXPECT_EQ(reader.error(), c.error);
        // Nothing after a broken header is read: the next message cannot be found.
        reader.feed(nes::frameMessage("{}"));
        EXPECT_FALSE(reader.next());
    }
}

TEST(MessageReader, TakesABodyAtTheLimit) {
    nes::MessageReader reader;
    // The limit is inclusive: 4194304 bytes pass here, while a length of 4194305 is refused above.
    const std::string body(nes::MessageReader::MAX_BODY, ' ');
    reader.feed(nes::frameMessage(body));
    const auto read = reader.next();
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), body.size());
}

// Three bytes make four characters. One byte left over makes two and "==": 'M' is 0x4D, bits
// 010011 01, giving 19 (T) and, filled with zeros, 16 (Q).
TEST(Base64, EncodesAndDecodesEveryLengthOfPadding) {
    struct Case {
        std::vector<uint8_t> bytes;
        const char* text;
    } cases[] = {
        {{}, ""},
        {{'M'}, "TQ=="},
        {{'M', 'a'}, "TWE="},
        {{'M', 'a', 'n'}, "TWFu"},
        {{0x00, 0xFF, 0x10, 0xFB}, "AP8Q+w=="},
        {{0xFF, 0xFF, 0xFF}, "////"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(nes::encodeBase64(c.bytes), c.text);
        // For "" this needs a result holding no bytes, which is different from the refusal tested
        // below.
        EXPECT_EQ(nes::decodeBase64(c.text), c.bytes);
    }
}

TEST(Base64, RefusesWhatIsNotBase64) {
    // The first three have a length that is not a multiple of four. The others have four or eight
    // characters but misplaced or excess padding, or characters outside the alphabet; "TQ==TQ=="
    // fails although each half is valid alone.
    for (const char* text : {"A", "AB", "ABC", "AB=C", "A===", "****", "TQ==TQ==", "TW E"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(nes::decodeBase64(text));
    }
}

} // namespace
