/*
 * Pins the frame format byte for byte: two four-byte little-endian lengths, a JSON header, then
 * the body. Frames go through the encoder and back, while `prefixed` builds raw bytes with freely
 * chosen lengths, so that the decoder also meets input the encoder would not write. The tests also
 * fix which error each failure gives: inconsistent lengths are codec errors, and a header that is
 * framed well but reads badly is a JSON error.
 */
#include "PaxellonKit/Core/FrameCodec.h"
#include "PaxellonKit/Core/RemoteJSON.h"
#include "PaxellonKit/Core/RemoteProtocol.h"

#include <gtest/gtest.h>

#include <cstring>

namespace pax {
namespace {

std::string hex(const Bytes& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (auto b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string headerText(const Bytes& encoded) {
    std::uint32_t length = 0;
    // Copying the bytes avoids reading an integer through a pointer that may not be aligned. The
    // header text starts at offset 8, after both lengths.
    std::memcpy(&length, encoded.data(), 4);
    return std::string(reinterpret_cast<const char*>(encoded.data()) + 8, length);
}

Bytes prefixed(std::uint32_t headerLength, std::uint32_t bodyLength, std::string_view rest) {
    Bytes bytes;
    bytes.reserve(8 + rest.size());
    // Lowest byte first: 25 becomes 19 00 00 00. The lengths are not compared with `rest`, so a
    // caller can make them disagree.
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(headerLength >> (8 * i)));
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(bodyLength >> (8 * i)));
    for (char c : rest) bytes.push_back(static_cast<std::uint8_t>(c));
    return bytes;
}

// A frame whose header JSON is exactly `headerBytes` long, padded through one meta value.
Frame frameWithHeaderSize(std::size_t headerBytes, std::size_t bodyBytes) {
    Frame frame{
        {FrameKind::response, 7, std::nullopt, std::nullopt, std::map<std::string, std::string>{{"p", ""}}},
        Bytes(bodyBytes, 0xAB)};
    // Measures the header with an empty value: {"id":7,"kind":"response","meta":{"p":""}} is 42
    // bytes. Each 'x' adds one byte because it needs no escape, so 8,192 takes 8,150 of them. A
    // size below 42 would make the subtraction wrap.
    const std::size_t base = headerText(FrameCodec::encode(frame)).size();
    frame.header.meta->at("p") = std::string(headerBytes - base, 'x');
    return frame;
}

TEST(FrameCodec, GoldenBytes) {
    // The header text is 25 bytes, hence 19 in hex, followed by three zero bytes and a body length
    // of zero.
    const Frame empty{{FrameKind::request, 1, std::nullopt, std::nullopt, std::nullopt}, {}};
    EXPECT_EQ(hex(FrameCodec::encode(empty)),
              "1900000000000000" + hex(toBytes(R"({"id":1,"kind":"request"})")));

    Frame event{{FrameKind::event, 0, std::string("host.events"), std::nullopt, std::nullopt}, toBytes("{}")};
    EXPECT_EQ(headerText(FrameCodec::encode(event)), R"({"id":0,"kind":"event","op":"host.events"})");

    // The id is the largest 32-bit value. Meta keys come out in byte order, capital A before b,
    // and slashes are escaped in keys' values and in the operation alike.
    Frame withMeta{{FrameKind::error, 4294967295u, std::string("media/x"), 404,
                    std::map<std::string, std::string>{{"reason", "a/b"}, {"b", "1"}, {"A", "2"}}},
                   {}};
    EXPECT_EQ(
        headerText(FrameCodec::encode(withMeta)),
        R"({"id":4294967295,"kind":"error","meta":{"A":"2","b":"1","reason":"a\/b"},"op":"media\/x","status":404})");
}

TEST(FrameCodec, RoundTripsEveryKindAndCopiesTheBody) {
    // The numbers 0 to 6 are cast straight to the enum, so a kind added beyond them needs this
    // bound raised.
    for (int k = 0; k <= 6; ++k) {
        Frame frame{{static_cast<FrameKind>(k), static_cast<std::uint32_t>(k * 1000), std::string("op"), 200,
                     std::map<std::string, std::string>{{"more", "1"}}},
                    Bytes{1, 2, 3}};
        Bytes encoded = FrameCodec::encode(frame);
        Frame decoded = FrameCodec::decode(encoded);
        EXPECT_EQ(decoded, frame);
        encoded.back() = 9;  // the decoded body is its own
        EXPECT_EQ(decoded.body.back(), 3);
        // With room around it the same bytes sit in the middle.
        const Bytes roomy = FrameCodec::encode(frame, 2, 16);
        // Two bytes in front and sixteen behind make 18 more than the plain encoding.
        ASSERT_EQ(roomy.size(), encoded.size() + 18);
        EXPECT_EQ(Bytes(roomy.begin() + 2, roomy.end() - 16), FrameCodec::encode(frame));
        EXPECT_EQ(FrameCodec::decode(Bytes(roomy.begin() + 2, roomy.end() - 16)), frame);
        // Received in place: the body read where it lies in the frame's buffer.
        auto received = FrameCodec::decodeReceived(FrameCodec::encode(frame));
        EXPECT_EQ(received.header, frame.header);
        EXPECT_EQ(Bytes(received.body().begin(), received.body().end()), frame.body);
        // Taking the frame moves it out of `received`, so this check has to come last.
        EXPECT_EQ(std::move(received).take(), frame);
    }
}

TEST(FrameCodec, SizeLimitsTable) {
    // Header of exactly 8,192 bytes both ways; 8,193 too large.
    const Frame atLimit = frameWithHeaderSize(8192, 0);
    const Bytes encoded = FrameCodec::encode(atLimit);
    EXPECT_EQ(headerText(encoded).size(), 8192u);
    EXPECT_EQ(FrameCodec::decode(encoded), atLimit);
    // Too large a header is reported differently by direction: the encoder says the caller's frame
    // is too large, the decoder says the peer's bytes are malformed.
    try {
        FrameCodec::encode(frameWithHeaderSize(8193, 0));
        FAIL();
    } catch (const FrameCodecError& error) {
        EXPECT_EQ(error.code(), FrameCodecError::Code::tooLarge);
    }
    // The same 8,193-byte header arriving from a peer is malformed.
    const std::string bigHeader(8193, ' ');
    try {
        FrameCodec::decode(prefixed(8193, 0, bigHeader));
        FAIL();
    } catch (const FrameCodecError& error) {
        EXPECT_EQ(error.code(), FrameCodecError::Code::malformed);
    }

    // Whole frames of 65,519 bytes encode; 65,520 do not.
    Frame frame{{FrameKind::chunk, 3, std::nullopt, std::nullopt, std::nullopt}, {}};
    const std::size_t headerSize = headerText(FrameCodec::encode(frame)).size();
    // The header does not mention the body's size, so the length measured with an empty body still
    // holds. Here it is 23, which leaves 65,519 - 8 - 23 = 65,488 bytes for the body.
    frame.body.assign(RemoteProtocol::maxFrameSize - 8 - headerSize, 0x55);
    EXPECT_EQ(FrameCodec::encode(frame).size(), 65519u);
    EXPECT_EQ(FrameCodec::decode(FrameCodec::encode(frame)), frame);
    frame.body.push_back(0);
    EXPECT_THROW(FrameCodec::encode(frame), FrameCodecError);
}

TEST(FrameCodec, MalformedInputTable) {
    const std::string header = R"({"id":1,"kind":"request"})";
    const auto h = static_cast<std::uint32_t>(header.size());
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // The lengths promise two body bytes and three are there, so leftover bytes must be refused,
    // not ignored.
    Bytes trailing = prefixed(h, 2, header + "ab");
    trailing.push_back('c');
    // In the wrapping row the total is 8 + 25 + 4,294,967,295, which in 32 bits would come to 32,
    // less than the 33 bytes present. A sum in that width would let the frame pass.
    const Case cases[] = {
        {"seven bytes", Bytes(7, 0)},
        {"empty", Bytes{}},
        {"header length 0", prefixed(0, 0, "")},
        {"header length over 8,192", prefixed(8193, 0, std::string(8193, ' '))},
        {"header length 4 GiB", prefixed(0xFFFFFFFFu, 0, header)},
        {"body length wraps", prefixed(h, 0xFFFFFFFFu, header)},
        {"trailing byte", trailing},
        {"body short", prefixed(h, 3, header + "ab")},
        {"header short", prefixed(h + 1, 0, header)},
    };
    for (const auto& c : cases) {
        try {
            FrameCodec::decode(c.bytes);
            // Records the failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << c.name;
        } catch (const FrameCodecError& error) {
            EXPECT_EQ(error.code(), FrameCodecError::Code::malformed) << c.name;
        }
        // The decoder that keeps the buffer checks the same.
        try {
            FrameCodec::decode(Bytes(c.bytes));
            ADD_FAILURE() << c.name << " (kept buffer)";
        } catch (const FrameCodecError& error) {
            EXPECT_EQ(error.code(), FrameCodecError::Code::malformed) << c.name;
        }
    }
}

TEST(FrameCodec, BadHeadersAreDecodingErrorsNotMalformed) {
    // The length prefixes of these frames are right, so the fault lies only in the JSON: unknown
    // kind, missing field, id outside 32 bits or not integral, wrong type, or no object at all.
    const char* headers[] = {
        R"({"id":1,"kind":"push"})",
        R"({"kind":"request"})",
        R"({"id":1})",
        R"({"id":-1,"kind":"request"})",
        R"({"id":4294967296,"kind":"request"})",
        R"({"id":1.5,"kind":"request"})",
        R"({"id":"1","kind":"request"})",
        R"({"id":1,"kind":"request","op":5})",
        R"({"id":1,"kind":"request","meta":{"a":1}})",
        R"({"id":1,"kind":"request","status":"200"})",
        R"([1])",
        R"(not json)",
    };
    for (const char* header : headers) {
        const std::string text = header;
        EXPECT_THROW(FrameCodec::decode(prefixed(static_cast<std::uint32_t>(text.size()), 0, text)),
                     RemoteJSONError)
            << header;
    }
    // Unknown keys are ignored, null is absent, any key order and either slash form.
    const std::string loose = R"({ "zzz": [1,2], "op": "a\/b", "status": null, "kind": "end", "id": 5.0 })";
    // The id written as 5.0 is read as 5, in line with the shared integer rule that the value
    // counts and not its spelling.
    const Frame frame = FrameCodec::decode(prefixed(static_cast<std::uint32_t>(loose.size()), 0, loose));
    EXPECT_EQ(frame.header, (FrameHeader{FrameKind::end, 5, std::string("a/b"), std::nullopt, std::nullopt}));
}

}  // namespace
}  // namespace pax
