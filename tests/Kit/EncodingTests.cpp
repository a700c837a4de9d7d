// The shared JSON coder, strict Base64 and the C-locale numbers.

#include "PaxellonKit/Core/Base64.h"
#include "PaxellonKit/Core/CLocaleNumbers.h"
#include "PaxellonKit/Core/RemoteJSON.h"
#include "PaxellonKit/Core/RemoteJSONFields.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace pax {
namespace {

// The buffer grows by one byte a round, so lengths 0 to 69 meet every remainder modulo 3, and with
// it both padded endings and the unpadded one, many times over.
TEST(Base64, RoundTripsEveryTailLength) {
    std::string bytes;
    for (int length = 0; length < 70; ++length) {
        const std::string text = base64Encode(bytes);
        EXPECT_EQ(text.size(), base64EncodedLength(bytes.size()));
        EXPECT_EQ(base64Decode(text), bytes);
        const std::string url = base64URLEncode(bytes);
        // The URL form has to avoid the two standard-only characters and the padding sign, for
        // every tail length.
        EXPECT_EQ(url.find_first_of("+/="), std::string::npos);
        EXPECT_EQ(base64URLDecode(url), bytes);
        // The cast keeps the value modulo 256: 251, then 288 becomes 32, then 325 becomes 69.
        // Since 37 is odd, no value repeats within the 70 rounds, and bytes above 127 are covered
        // too.
        bytes.push_back(static_cast<char>(length * 37 + 251));
    }
}

TEST(Base64, KnownTexts) {
    // The bits 11111011 11111111 split into 62, 63 and 60, which are '+', '/' and '8'. The first
    // two are the characters in which the alphabets differ, and the two-byte tail gives one '='.
    EXPECT_EQ(base64Encode("\xfb\xff"), "+/8=");
    EXPECT_EQ(base64URLEncode("\xfb\xff"), "-_8");
    // Thirty-two bytes make eleven groups of three, the last one short by a byte: 44 characters
    // ending in a single '='.
    EXPECT_EQ(base64Encode(std::string(32, '\0')).size(), 44u);
    EXPECT_EQ(base64Encode(std::string(32, '\0')).back(), '=');
}

TEST(Base64, RefusesEverythingTheWriterWouldNotWrite) {
    // "QR==" and "QUF=" have a right length and alphabet but carry set bits that no byte uses: R
    // is 010001, and its last four bits are dropped. Accepting them would let several texts stand
    // for the same bytes. The other entries break length, padding, alphabet or whitespace rules.
    const char* bad[] = {"A",    "AB",    "ABC",    "AB=A", "A===", "====",     "QQ=",        "QR==",
                         "QUF=", "Q Q==", "QQ==\n", "Q-==", "Q_==", "QQ==QQ==", "\xc3\xa9QQ="};
    for (const char* text : bad) EXPECT_EQ(base64Decode(text), std::nullopt) << text;
    EXPECT_EQ(base64Decode("QQ=="), "A");
    EXPECT_EQ(base64Decode(""), "");
    // Base64URL: no padding, no standard-only characters, no impossible lengths.
    const char* badURL[] = {"QQ==", "+/8", "A", "QR", "QUF"};
    // "A" holds only six bits, too few for a byte; "QR" and "QUF" repeat the leftover-bit cases
    // without padding.
    for (const char* text : badURL) EXPECT_EQ(base64URLDecode(text), std::nullopt) << text;
    EXPECT_EQ(base64URLDecode("-_8"), "\xfb\xff");
}

TEST(CLocaleNumbers, IntegersOnlyInTheirOneForm) {
    EXPECT_EQ(formatDecimal(0), "0");
    EXPECT_EQ(formatDecimal(-42), "-42");
    // The lowest value has no positive counterpart in 64 bits, so formatting by negating first
    // would overflow here.
    EXPECT_EQ(formatDecimal(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808");
    struct Case {
        const char* text;
        std::optional<std::int64_t> value;
    };
    // The accepted rows are the exact texts the formatter writes, including both ends of the
    // range. One step past either end is refused instead of wrapping, and so are other spellings
    // of a number, such as a plus sign, leading zeros or "-0".
    const Case cases[] = {
        {"0", 0},
        {"12345", 12345},
        {"-7", -7},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"-", std::nullopt},
        {"+1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"007", std::nullopt},
        {"-0", std::nullopt},
        {"1e3", std::nullopt},
        {"1.0", std::nullopt},
        {"1,000", std::nullopt},
        {"0x10", std::nullopt},
        {"12345678901234567890", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parseDecimal(c.text), c.value) << c.text;
}

TEST(CLocaleNumbers, DoublesIgnoreTheProcessLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied because the returned pointer refers to storage that a later setlocale
    // call may overwrite.
    const std::string saved = previous ? previous : "C";
    // A locale with a decimal comma, when the machine has one; the C locale otherwise.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(formatDouble(0.5), "0.5");
    EXPECT_EQ(parseDouble("0.5"), 0.5);
    EXPECT_EQ(parseDouble("0,5"), std::nullopt);
    // The numeric locale belongs to the whole process, so it is put back for the tests that run
    // afterwards. The checks above do not leave the function when they fail, so this line is still
    // reached.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(formatDouble(std::nan("")), std::nullopt);
    EXPECT_EQ(formatDouble(INFINITY), std::nullopt);
    EXPECT_EQ(parseDouble("inf"), std::nullopt);
    EXPECT_EQ(parseDouble("1e999"), std::nullopt);
    EXPECT_EQ(parseDouble("+1"), std::nullopt);
    const double samples[] = {1.0 / 3, -2e-300, 1e300, 0.1, 12345678.875};
    // Equality is exact, so the text must carry enough digits to give back the same double: 1.0 /
    // 3 needs more than the six that a plain stream prints. The optional can be dereferenced
    // because all samples are finite.
    for (double d : samples) EXPECT_EQ(parseDouble(*formatDouble(d)), d);
}

TEST(RemoteJSON, WritesSortedCompactWithEscapedSlash) {
    // Keys are expected in byte order: 'B' (0x42), 'a' (0x61), 'z' (0x7A), then the two-byte é
    // starting with 0xC3.
    nlohmann::json value = {{"z", 1}, {"a", {{"y", "a/b"}, {"b", true}}}, {"B", nullptr}, {"\xc3\xa9", 2}};
    EXPECT_EQ(writeJSON(value), R"({"B":null,"a":{"b":true,"y":"a\/b"},"z":1,"é":2})");
    EXPECT_EQ(writeJSON(value, {.escapeSlash = false}), R"({"B":null,"a":{"b":true,"y":"a/b"},"z":1,"é":2})");
    EXPECT_EQ(writeJSON(nlohmann::json{{"a", 1}}, {.escapeSlash = true, .indent = 2}), "{\n  \"a\": 1\n}");
}

TEST(RemoteJSON, InvalidUTF8IsWrittenAsReplacementCharacter) {
    // The literal is split because a hex escape takes as many hex digits as follow, and 'b' is one
    // of them. The byte 0xFF cannot occur in UTF-8 and comes out as EF BF BD, which is U+FFFD.
    nlohmann::json value = {{"name", std::string("a\xff"
                                                 "b")}};
    EXPECT_EQ(writeJSON(value),
              "{\"name\":\"a\xef\xbf\xbd"
              "b\"}");
}

TEST(RemoteJSON, NonFiniteNumbersAreRefusedBothWays) {
    const double nonFinite[] = {std::nan(""), INFINITY, -INFINITY};
    for (double d : nonFinite) {
        nlohmann::json value = {{"list", {1.0, d}}};
        EXPECT_THROW(writeJSON(value), RemoteJSONError);
    }
    // A literal too large for a double reads as infinity in some parsers: never here.
    EXPECT_THROW(jsonfield::required<double>(readJSON(R"({"x":1e999})"), "x"), RemoteJSONError);
    // Reading and fetching share one expression, so the check holds whichever of the two steps
    // refuses the number.
    EXPECT_THROW(jsonfield::required<double>(readJSON(R"({"x":-1e999})"), "x"), RemoteJSONError);
    EXPECT_THROW(readJSON(R"({"x":NaN})"), RemoteJSONError);
    EXPECT_THROW(readJSON(R"({"x":Infinity})"), RemoteJSONError);
}

TEST(RemoteJSON, DeepNestingFailsCleanly) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_THROW(readJSON(deep), RemoteJSONError);
    // Exactly the limit must still be read, which pins the bound as inclusive.
    std::string atLimit = std::string(kMaxJSONDepth, '[') + std::string(kMaxJSONDepth, ']');
    EXPECT_NO_THROW(readJSON(atLimit));
    // Brackets inside texts are not nesting.
    EXPECT_NO_THROW(readJSON("{\"a\":\"" + std::string(1000, '[') + "\\\"\"}"));
}

TEST(RemoteJSON, RefusesWhatIsNotOneJSONValue) {
    // The rows cover empty and unfinished input, something after the first value, single quotes, a
    // trailing comma, a byte that is not UTF-8, and a comment.
    const char* bad[] = {"", "{", "{}}", "{} {}", "{'a':1}", "{\"a\":1,}", "\"\xff\"", "//x\n{}"};
    for (const char* text : bad) EXPECT_THROW(readJSON(text), RemoteJSONError) << text;
    EXPECT_EQ(readJSON(" \n{\"a\" : \"x\\/y\"}\t")["a"], "x/y");
}

TEST(RemoteJSONFields, IntegersTakeOnlyIntegralNumbersInRange) {
    struct Case {
        const char* json;
        bool int64Reads;
        bool uint32Reads;
    };
    // The double nearest to -9223372036854775809.0 is exactly the lowest 64-bit integer, so after
    // rounding the value no longer shows that the text was out of range; the row still expects a
    // refusal. "3.0" and "-0.0" count as integers because only the value matters, not the
    // spelling.
    const Case cases[] = {
        {"3", true, true},
        {"3.0", true, true},
        {"-0.0", true, true},
        {"3.5", false, false},
        {"true", false, false},
        {"\"3\"", false, false},
        {"[3]", false, false},
        {"-1", true, false},
        {"4294967295", true, true},
        {"4294967296", true, false},
        {"4294967296.0", true, false},
        {"9223372036854775807", true, false},
        {"9223372036854775808", false, false},
        {"9.3e18", false, false},
        {"-9223372036854775808", true, false},
        // One past either end of each width, written as an integer or not.
        {"-9223372036854775809", false, false},
        {"-9223372036854775809.0", false, false},
        {"-1e19", false, false},
        {"18446744073709551616", false, false},
        {"0", true, true},
        {"-1.0", true, false},
        {"4294967295.0", true, true},
        {"1e300", false, false},
    };
    for (const auto& c : cases) {
        // The parse stands outside the expectations, so each row has to be readable JSON; only
        // fetching the field may refuse it.
        const auto json = readJSON(std::string("{\"v\":") + c.json + "}");
        if (c.int64Reads)
            EXPECT_NO_THROW(jsonfield::required<std::int64_t>(json, "v")) << c.json;
        else
            EXPECT_THROW(jsonfield::required<std::int64_t>(json, "v"), RemoteJSONError) << c.json;
        if (c.uint32Reads)
            EXPECT_NO_THROW(jsonfield::required<std::uint32_t>(json, "v")) << c.json;
        else
            EXPECT_THROW(jsonfield::required<std::uint32_t>(json, "v"), RemoteJSONError) << c.json;
    }
    // The table checks only whether a read throws, so this line checks the value as well.
    EXPECT_EQ(jsonfield::required<std::int64_t>(readJSON(R"({"v":3.0})"), "v"), 3);
}

TEST(RemoteJSONFields, NullIsAbsentAndRequiredMeansPresent) {
    const auto json = readJSON(R"({"a":null,"b":"x","c":1})");
    EXPECT_EQ(jsonfield::optional<std::string>(json, "a"), std::nullopt);
    EXPECT_EQ(jsonfield::optional<std::string>(json, "missing"), std::nullopt);
    EXPECT_EQ(jsonfield::optional<std::string>(json, "b"), "x");
    // Optional forgives a missing or null field but not a wrong type.
    EXPECT_THROW(jsonfield::optional<std::string>(json, "c"), RemoteJSONError);
    EXPECT_THROW(jsonfield::required<std::string>(json, "a"), RemoteJSONError);
    EXPECT_THROW(jsonfield::required<std::string>(json, "missing"), RemoteJSONError);
}

TEST(RemoteJSONFields, BytesAreStrictPaddedBase64) {
    // "AAE=" gives the bytes 0 and 1. The refused texts lack the padding, have a stray low bit (F
    // is 000101), use the URL alphabet, or are no string at all.
    EXPECT_EQ(jsonfield::required<Bytes>(readJSON(R"({"h":"AAE="})"), "h"), (Bytes{0, 1}));
    for (const char* text : {R"({"h":"AAE"})", R"({"h":"AAF="})", R"({"h":"AA-="})", R"({"h":1})"})
        EXPECT_THROW(jsonfield::required<Bytes>(readJSON(text), "h"), RemoteJSONError) << text;
}

}  // namespace
}  // namespace pax
