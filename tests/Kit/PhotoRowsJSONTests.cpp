// The direct writer and reader of photo rows against the shared JSON writer
// and reader they stand in for: the same bytes out, the same records or the
// same refusal in.

#include "PaxellonKit/Core/PhotoRowsJSON.h"
#include "PaxellonKit/Core/RemoteProtocol.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace pax {
namespace {

// Copies the bytes into a string of its own, so a body returned as a temporary can be passed in
// and the text compared after that body is gone.
std::string textOf(const Bytes& bytes) {
    return std::string(asStringView(bytes));
}

// The optional fields stay at their defaults. The two flags follow from the id, so rows in one
// page differ: id 2 is representative only, id 3 pending only, id 6 both, and ids 1 and 5 neither.
PhotoDTO plainRow(std::int64_t id) {
    PhotoDTO p;
    p.id = id;
    p.archiveID = 3;
    p.relativePath = "2024/Trip/IMG_" + std::to_string(id) + ".JPG";
    p.fileName = "IMG_" + std::to_string(id) + ".JPG";
    p.fileExtension = "jpg";
    p.folderPath = "2024/Trip";
    p.fileSize = 4'000'000 + id;
    p.isRepresentative = id % 2 == 0;
    p.isPending = id % 3 == 0;
    return p;
}

// The fractions .25 and .5 of the dates are exact in binary, while 2.8, 0.004 and 12.04 are not,
// so the number writers get both exact values and ones that must be rounded to a short form.
PhotoDTO fullRow(std::int64_t id) {
    PhotoDTO p = plainRow(id);
    p.fileModifiedAt = remoteDate(1'700'000'000.25);
    p.capturedAt = remoteDate(1'600'000'000.5);
    p.stackID = 77;
    p.cameraMake = "Canon";
    p.cameraModel = "EOS R5";
    p.lensModel = "RF 24-70mm F2.8 L IS USM";
    p.iso = 800;
    p.aperture = 2.8;
    p.focalLength = 50;
    p.shutterSeconds = 1.0 / 250;
    p.pixelWidth = 8192;
    p.pixelHeight = 5464;
    p.orientation = 6;
    p.videoTimeSeconds = 1.5;
    p.durationSeconds = 12.04;
    return p;
}

// The same text goes into every text field, in two of them with a neighbour. An incomplete
// sequence such as "ab\xc3" therefore ends the text in fileName, but is followed by a slash in
// folderPath, and both ways of breaking off are covered.
PhotoDTO withNames(std::string name) {
    PhotoDTO p = fullRow(9);
    p.fileName = name;
    p.relativePath = "a/" + name;
    p.folderPath = name + "/b";
    p.fileExtension = name;
    p.cameraMake = name;
    p.cameraModel = name;
    p.lensModel = name;
    return p;
}

// Gives 36 characters: the 32 from 0x00 to 0x1f, then DEL, a quote, a backslash and a slash. The
// loop appends one character at a time because a literal holding the leading NUL would end there
// when turned into a string.
std::string allControlCharacters() {
    std::string text;
    for (int c = 0; c < 0x20; ++c) text.push_back(char(c));
    return text + "\x7f\"\\/";
}

// The shared writer's output is the only expectation here; no JSON is spelled out by hand. A
// deliberate change to the shared format therefore needs the direct writer to follow, not this
// table.
TEST(PhotoRowsJSON, WritesTheSharedWritersBytes) {
    constexpr double tiny = std::numeric_limits<double>::denorm_min();
    constexpr double huge = std::numeric_limits<double>::max();
    constexpr std::int64_t lowest = std::numeric_limits<std::int64_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int64_t>::max();
    // Puts one edge value into all the integer fields and another into all the real fields and
    // dates, so each field's own writing code meets it. The texts stay those of fullRow(1), which
    // leaves the numbers as the only unusual part of the row.
    const auto numbers = [](std::int64_t integer, double real) {
        PhotoDTO p = fullRow(1);
        p.id = p.archiveID = p.fileSize = integer;
        p.stackID = p.iso = p.pixelWidth = p.pixelHeight = p.orientation = integer;
        p.aperture = p.focalLength = p.shutterSeconds = p.videoTimeSeconds = p.durationSeconds = real;
        p.capturedAt = p.fileModifiedAt = remoteDate(real);
        return p;
    };
    // The revision is written by the page and not by the rows. Cases that leave it out get 12; the
    // empty page and the integer extremes set their own so that the envelope's number meets 0 and
    // both ends of the range as well.
    struct Case {
        const char* name;
        std::vector<PhotoDTO> photos;
        std::int64_t revision = 12;
    };
    // The cases with invalid UTF-8 ask for more than equal bytes. The loop below also requires the
    // direct reader to take what was written, and rowCases() shows that it declines a raw \xff, so
    // the writers must turn such bytes into something readable instead of copying them.
    const std::vector<Case> cases = {
        {"empty page", {}, 0},
        {"required fields only", {plainRow(1)}},
        {"every optional field", {fullRow(2)}},
        {"optionals present and absent row by row", {fullRow(2), plainRow(3), fullRow(4), plainRow(5)}},
        {"empty texts", {withNames("")}},
        {"control characters, quotes, backslashes and slashes", {withNames(allControlCharacters())}},
        {"non-ASCII text", {withNames("caf\u00e9 \u65e5\u672c \U0001F600 \u2028 \uffff \U0010FFFF")}},
        {"truncated UTF-8 at the end", {withNames("ab\xc3")}},
        {"stray and overlong bytes", {withNames("\x80 a\xc3( \xe0\x80\xaf \xc0\xaf \xff")}},
        {"encoded surrogate and past U+10FFFF", {withNames("\xed\xa0\x80/\xf4\x90\x80\x80/\xf5")}},
        {"invalid bytes between valid ones and slashes", {withNames("a/\xff/\u00e9/\xe2\x82")}},
        {"lowest integers, negative zero", {numbers(lowest, -0.0)}, lowest},
        {"highest integers, largest double", {numbers(highest, huge)}, highest},
        {"smallest double", {numbers(0, tiny)}},
        {"most negative double", {numbers(-1, -huge)}},
        {"where the writer changes form", {numbers(1, 1e15), numbers(2, 1e16), numbers(3, 1e21), numbers(4, 1e-5),
                                           numbers(5, 1e-4), numbers(6, 123456789.125), numbers(7, 0.1)}},
        {"thirds and negative dates", {numbers(-5, 1.0 / 3), numbers(-6, -978307200.75)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BrowsePageDTO page{c.revision, c.photos};
        const std::string shared = textOf(RemoteProtocol::encodeBody(page));
        // Bytes are compared as well as values because values can hide a difference: -0.0 == 0.0
        // holds for doubles, so only the text shows whether the sign of a negative zero was kept.
        EXPECT_EQ(textOf(encodeBrowsePageBody(page)), shared);
        // The same rows as a bare array, without the page object and its revision around them.
        EXPECT_EQ(textOf(encodePhotoListBody(c.photos)), textOf(RemoteProtocol::encodeBody(c.photos)));
        // What was written reads directly to what the shared reader makes of it.
        const auto direct = photorows::readBrowsePageDirectly(shared);
        // ASSERT, not EXPECT: the next line dereferences the optional, which must not happen when
        // the direct reader declined.
        ASSERT_TRUE(direct.has_value());
        // Compared with the shared reader's result and not with the page that went in, since
        // invalid bytes in a name do not come back as they were.
        EXPECT_EQ(*direct, RemoteProtocol::decodeBody<BrowsePageDTO>(shared));
    }
}

// JSON has no form for NaN or the infinities, so a writer must refuse the whole body. Five fields
// with three values each give fifteen pages, and the two dates are among the fields because they
// too are written as numbers.
TEST(PhotoRowsJSON, RefusesNumbersThatAreNotFinite) {
    const std::vector<std::pair<const char*, std::function<void(PhotoDTO&, double)>>> fields = {
        {"aperture", [](PhotoDTO& p, double v) { p.aperture = v; }},
        {"capturedAt", [](PhotoDTO& p, double v) { p.capturedAt = remoteDate(v); }},
        {"fileModifiedAt", [](PhotoDTO& p, double v) { p.fileModifiedAt = remoteDate(v); }},
        {"durationSeconds", [](PhotoDTO& p, double v) { p.durationSeconds = v; }},
        {"videoTimeSeconds", [](PhotoDTO& p, double v) { p.videoTimeSeconds = v; }},
    };
    for (const auto& [name, set] : fields)
        for (const double value : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(value));
            // Built afresh for each value so that just one field is bad at a time. The bad value
            // sits in the second row, after a complete first row has been passed, so the refusal
            // has to come from the middle of the writing.
            BrowsePageDTO page{1, {plainRow(1), plainRow(2)}};
            set(page.photos[1], value);
            // Establishes that the shared writer refuses this page, without which a throw from the
            // direct writer would not be agreement.
            EXPECT_THROW(RemoteProtocol::encodeBody(page), RemoteJSONError);
            // Written out as try and catch because EXPECT_THROW checks just the type of the
            // exception, and here its kind matters too. ADD_FAILURE is reached when nothing was
            // thrown.
            try {
                encodeBrowsePageBody(page);
                ADD_FAILURE() << "written";
            } catch (const RemoteJSONError& error) {
                EXPECT_EQ(error.kind(), RemoteJSONError::Kind::encoding);
            }
            EXPECT_THROW(encodePhotoListBody(page.photos), RemoteJSONError);
        }
}

// A decoding's value, or its refusal's words.
template <class T>
struct Outcome {
    std::optional<T> value;
    std::string refusal;
    // Both members count, so two refusals are equal only when their words are the same. A caller
    // of the direct reader must not be able to tell from the message which path refused the text.
    bool operator==(const Outcome&) const = default;
};

// Only RemoteJSONError is turned into an outcome; any other exception passes through and fails the
// test. T cannot be deduced from a lambda through std::function, so callers name it.
template <class T>
Outcome<T> outcomeOf(const std::function<T()>& decode) {
    try {
        return {decode(), {}};
    } catch (const RemoteJSONError& error) {
        EXPECT_EQ(error.kind(), RemoteJSONError::Kind::decoding);
        return {std::nullopt, error.what()};
    }
}

// GoogleTest finds this by argument lookup, so it must stay in the namespace of Outcome. Without
// it a failed comparison would print the object's raw bytes instead of the refusal's words.
template <class T>
void PrintTo(const Outcome<T>& outcome, std::ostream* out) {
    *out << (outcome.value ? "a value" : "refused: " + outcome.refusal);
}

// Decodes `text` both ways; true when the direct reader took it alone.
bool expectSamePage(const std::string& text) {
    const auto shared = outcomeOf<BrowsePageDTO>([&] { return RemoteProtocol::decodeBody<BrowsePageDTO>(text); });
    // An empty optional is not an error: it means the direct reader leaves the text to the shared
    // one, which may still give a value.
    const auto direct = photorows::readBrowsePageDirectly(text);
    // Never a value the shared reader would not give.
    if (direct) {
        // When the shared reader refused, shared.value is empty and can't equal a filled optional,
        // so this catches wrong values and texts wrongly accepted alike.
        EXPECT_EQ(std::optional<BrowsePageDTO>(direct), shared.value);
    }
    // The public decoder must match the shared reader in value or in refusal words, whichever path
    // it took inside.
    EXPECT_EQ(outcomeOf<BrowsePageDTO>([&] { return decodeBrowsePageBody(text); }), shared);
    // Callers check this against what they expect, because a direct reader that declined every
    // text would pass all the comparisons above.
    return direct.has_value();
}

// The same three checks as expectSamePage(), for a body that is a bare array of rows.
bool expectSameList(const std::string& text) {
    using List = std::vector<PhotoDTO>;
    const auto shared = outcomeOf<List>([&] { return RemoteProtocol::decodeBody<List>(text); });
    const auto direct = photorows::readPhotoListDirectly(text);
    if (direct) {
        EXPECT_EQ(std::optional<List>(direct), shared.value);
    }
    EXPECT_EQ(outcomeOf<List>([&] { return decodePhotoListBody(text); }), shared);
    return direct.has_value();
}

// The members of a row without its braces, so that cases can add keys before or after them. The
// order matters: rowCases() drops the id with substr(7), the length of "id":5, with its comma, and
// drops isPending by cutting the last 18 characters, the length of ,"isPending":false. Changing
// either end means changing those numbers too.
const std::string kRequired =
    R"("id":5,"archiveID":2,"relativePath":"a\/b.jpg","fileName":"b.jpg","fileExtension":"jpg",)"
    R"("folderPath":"a","fileSize":10,"isRepresentative":true,"isPending":false)";

// nested(2) gives [[1]]. The depth a reader sees is this count plus the objects and arrays that
// already enclose the value.
std::string nested(int levels, std::string inner = "1") {
    return std::string(std::size_t(levels), '[') + inner + std::string(std::size_t(levels), ']');
}

// Rows as a peer may send them. `direct`: whether the direct reader takes
// the row alone (else the shared reader decides, value or refusal).
struct RowCase {
    std::string name;
    std::string row;
    bool direct;
};

std::vector<RowCase> rowCases() {
    // The limit is 32 levels. In a page, an unknown key of a row already lies inside the page
    // object, the photos array and the row object, so nested(29) reaches 32. In a list it lies
    // inside two levels only. The case past the limit uses 31, giving 34 and 33; with 30 the page
    // would be too deep at 33, but the list would still fit at 32 and the two could not share one
    // expectation.
    std::vector<RowCase> cases = {
        {"required keys", "{" + kRequired + "}", true},
        {"every key", R"({"aperture":2.8,"cameraMake":"C","cameraModel":"M","capturedAt":1.5,)"
                      R"("durationSeconds":3,"fileModifiedAt":-2.5e3,"focalLength":50,"iso":100,"lensModel":"L",)"
                      R"("orientation":6,"pixelHeight":4,"pixelWidth":3,"shutterSeconds":0.004,"stackID":9,)"
                      R"("videoTimeSeconds":0.5,)" + kRequired + "}", true},
        {"nulls for optionals", R"({"aperture":null,"capturedAt":null,"cameraMake":null,"iso":null,)" + kRequired + "}",
         true},
        {"white space everywhere", " {\t\"id\" :\n5 ,\r" + kRequired.substr(7) + " } ", true},
        {"unknown keys of every kind",
         R"({"extra":{"a":[1,-2.5e-3,"x\"]}",true,false,null,{}],"b":{}},"more":[],)" + kRequired + R"(,"z":"\u00e9"})",
         true},
        {"escaped keys and texts", R"({"i\u0064":5,"cameraMake":"\u00e9\ud83d\ude00\u0000\/\b\f\n\r\t\"\\x",)" +
                                       kRequired.substr(7) + "}",
         true},
        {"integers written as doubles", R"({"iso":1e2,"pixelWidth":-0,"orientation":6.0,"stackID":-9.223372036854775e18,)" +
                                            kRequired + "}",
         true},
        {"doubles written as integers", R"({"aperture":18446744073709551615,"focalLength":-9223372036854775808,)"
                                        R"("capturedAt":0,"shutterSeconds":-0.0,)" +
                                            kRequired + "}",
         true},
        {"integer extremes", R"({"stackID":-9223372036854775808,"iso":9223372036854775807,)" + kRequired + "}", true},
        {"nesting at the limit", R"({"extra":)" + nested(29) + "," + kRequired + "}", true},
        {"escaped quotes in a long text",
         R"({"lensModel":"a \"24-70\" zoom, \u00e9 and a name longer than a short text\"",)" + kRequired + "}", true},
        {"keys that lengthen or shorten a field's name",
         R"({"idx":1,"i":"x","isoo":[3],"fileNam":2,)" + kRequired + R"(,"iso":4,"stackIDs":{},"stackI":5})", true},
        // Left to the shared reader.
        {"nesting past the limit", R"({"extra":)" + nested(31) + "," + kRequired + "}", false},
        {"repeated key, the last one read", R"({"id":1,)" + kRequired + "}", false},
        {"repeated key with a bad first value", R"({"id":"x",)" + kRequired + "}", false},
        {"integer past the range", R"({"iso":9223372036854775808,)" + kRequired + "}", false},
        {"integer before the range", R"({"iso":-9223372036854775809,)" + kRequired + "}", false},
        {"integral double past the range", R"({"iso":1e19,)" + kRequired + "}", false},
        {"fractional integer", R"({"iso":1.5,)" + kRequired + "}", false},
        {"number overflowing a double", R"({"aperture":1e400,)" + kRequired + "}", false},
        {"number underflowing a double", R"({"aperture":1e-400,)" + kRequired + "}", false},
        {"text for an integer", R"({"iso":"100",)" + kRequired + "}", false},
        {"integer for a text", R"({"lensModel":5,)" + kRequired + "}", false},
        {"number for a truth value", R"({"isPending":0,)" + kRequired.substr(0, kRequired.size() - 18) + "}", false},
        {"array for a double", R"({"aperture":[2.8],)" + kRequired + "}", false},
        {"object for a date", R"({"capturedAt":{},)" + kRequired + "}", false},
        {"missing required key", "{" + kRequired.substr(7) + "}", false},
        {"null required key", R"({"id":null,)" + kRequired.substr(7) + "}", false},
        {"array row", "[5]", false},
        {"null row", "null", false},
        {"number row", "5", false},
        {"unescaped control character", "{" + kRequired + ",\"cameraMake\":\"a\tb\"}", false},
        {"raw invalid UTF-8", "{" + kRequired + ",\"cameraMake\":\"a\xff\"}", false},
        {"encoded surrogate", "{" + kRequired + ",\"cameraMake\":\"\xed\xa0\x80\"}", false},
        {"lone low surrogate", "{" + kRequired + R"(,"cameraMake":"\udc00"})", false},
        {"high surrogate alone", "{" + kRequired + R"(,"cameraMake":"\ud800x"})", false},
        {"high surrogate before a letter", "{" + kRequired + R"(,"cameraMake":"\ud800\u0041"})", false},
        {"short escape", "{" + kRequired + R"(,"cameraMake":"\u12g4"})", false},
        {"unknown escape", "{" + kRequired + R"(,"cameraMake":"\x41"})", false},
        {"leading zero", "{" + kRequired + R"(,"iso":01})", false},
        {"bare point", "{" + kRequired + R"(,"aperture":1.})", false},
        {"plus sign", "{" + kRequired + R"(,"aperture":+1})", false},
        {"bare exponent", "{" + kRequired + R"(,"aperture":1e})", false},
        {"not a number", "{" + kRequired + R"(,"aperture":NaN})", false},
        {"trailing comma", "{" + kRequired + ",}", false},
        {"missing colon", "{" + kRequired + R"(,"iso" 1})", false},
        {"single quotes", "{" + kRequired + ",'iso':1}", false},
        {"comment", "{" + kRequired + "/* c */}", false},
        {"unclosed", "{" + kRequired, false},
        {"unclosed key", "{" + kRequired + R"(,"iso)", false},
        {"unclosed text after an escaped quote", "{" + kRequired + R"(,"lensModel":"a\"b)", false},
        {"misspelt literal", "{" + kRequired + R"(,"x":nul})", false},
    };
    return cases;
}

// Each row is tried in both kinds of body, and `direct` has to hold for both.
TEST(PhotoRowsJSON, ReadsRowsAsTheSharedReaderDoes) {
    for (const auto& c : rowCases()) {
        SCOPED_TRACE(c.name);
        const std::string row = c.row;
        // The row stands twice so that it is read once before a comma and once before the closing
        // bracket. It also shows that the record of keys already seen starts anew with each row:
        // carried over, the second "id" would count as a repeated key and the page would not be
        // read directly.
        EXPECT_EQ(expectSamePage(R"({"libraryRevision":7,"photos":[)" + row + "," + row + "]}"), c.direct);
        EXPECT_EQ(expectSameList("[" + row + "]"), c.direct);
    }
}

// Covers what surrounds the rows: the page's own keys, their order and absence, and whatever comes
// before or after the page object.
TEST(PhotoRowsJSON, ReadsPagesAsTheSharedReaderDoes) {
    const std::string row = "{" + kRequired + "}";
    struct Case {
        const char* name;
        std::string text;
        bool direct;
    };
    // Only the page object encloses "x", so nested(31) makes 32 levels and is read directly, while
    // nested(32) makes 33 and is not. The NUL cases append '\0' to a std::string because a literal
    // would be cut off at it, and the bytes after the NUL would never reach the readers. Where a
    // text has two things wrong, as with a missing value before 40 levels of nesting, the
    // refusal's words must still be those of the shared reader.
    const std::vector<Case> cases = {
        {"empty page", R"({"libraryRevision":0,"photos":[]})", true},
        {"keys in another order, unknown ones", R"( {"x":[{}],"photos":[)" + row + R"(],"libraryRevision":-3} )", true},
        {"nesting at the limit", R"({"x":)" + nested(31) + R"(,"libraryRevision":1,"photos":[]})", true},
        {"nesting past the limit", R"({"x":)" + nested(32) + R"(,"libraryRevision":1,"photos":[]})", false},
        {"too deep after a fault", R"({"x":,)" + nested(40) + "}", false},
        {"revision missing", R"({"photos":[]})", false},
        {"revision null", R"({"libraryRevision":null,"photos":[]})", false},
        {"revision a text", R"({"libraryRevision":"1","photos":[]})", false},
        {"photos missing", R"({"libraryRevision":1})", false},
        {"photos null", R"({"libraryRevision":1,"photos":null})", false},
        {"photos an object", R"({"libraryRevision":1,"photos":{}})", false},
        {"photos repeated, the last one read", R"({"libraryRevision":1,"photos":[5],"photos":[]})", false},
        {"a row that is not an object", R"({"libraryRevision":1,"photos":[)" + row + ",[]]}", false},
        {"an array for a page", "[" + row + "]", false},
        {"trailing garbage", R"({"libraryRevision":1,"photos":[]}x)", false},
        {"a second value", R"({"libraryRevision":1,"photos":[]}{})", false},
        {"NUL then garbage", std::string(R"({"libraryRevision":1,"photos":[]})") + '\0' + "garbage", false},
        {"NUL then deep nesting", std::string(R"({"libraryRevision":1,"photos":[]})") + '\0' + nested(40), false},
        {"byte order mark", "\xef\xbb\xbf" R"({"libraryRevision":1,"photos":[]})", false},
        {"half a byte order mark", "\xef\xbb" R"({"libraryRevision":1,"photos":[]})", false},
        {"empty text", "", false},
        {"white space only", " \n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(expectSamePage(c.text), c.direct);
    }
    // A page given to the list reader must be left to the shared reader, even though its photos
    // array is a valid empty list.
    EXPECT_FALSE(expectSameList(R"({"libraryRevision":0,"photos":[]})"));
    EXPECT_TRUE(expectSameList(" [ ] "));
}

// Every byte of a page deleted, replaced or preceded by a byte that matters
// to JSON: the direct reader never takes a text the shared reader refuses or
// reads otherwise.
TEST(PhotoRowsJSON, AgreesWithTheSharedReaderOnDamagedPages) {
    // Adds multi-byte characters, quotes, a line break, a very small double and a negative date to
    // the page, so that the damage below also lands inside these and not just in plain text and
    // integers.
    PhotoDTO odd = withNames("\u00e9/\"x\"\n\U0001F600");
    odd.aperture = 1e-7;
    odd.capturedAt = remoteDate(-1.25);
    BrowsePageDTO page{41, {fullRow(1), odd}};
    const std::string text = textOf(encodeBrowsePageBody(page));
    // 21 bytes: the marks, digits and letters that structure, numbers and literals are made of, a
    // space, NUL, a lone UTF-8 continuation byte and 0xff, which occurs in no UTF-8 text. NUL is
    // added as a character since it would end the literal.
    const std::string bytes = std::string("\"\\{}[],:09-.eEnt +") + '\0' + "\x80\xff";
    int takenDirectly = 0;
    // Each position inside the text gives 44 candidates: one deletion, 21 replacements, 21
    // insertions and one cut. The loop goes one step past the last byte, where only the
    // insertions, now appended bytes, and the cut apply; that final cut leaves the page whole.
    for (std::size_t at = 0; at <= text.size(); ++at) {
        std::vector<std::string> damaged;
        if (at < text.size()) damaged.push_back(text.substr(0, at) + text.substr(at + 1));
        for (const char byte : bytes) {
            if (at < text.size()) damaged.push_back(text.substr(0, at) + byte + text.substr(at + 1));
            damaged.push_back(text.substr(0, at) + byte + text.substr(at));
        }
        // The text cut off before this position, as when a body arrives incomplete. At position 0
        // this is the empty text.
        damaged.push_back(text.substr(0, at));
        for (const auto& candidate : damaged) {
            SCOPED_TRACE(::testing::Message() << "at " << at << ": " << candidate);
            takenDirectly += expectSamePage(candidate) ? 1 : 0;
            // Stops at the first disagreement. One fault in a reader would otherwise fail for a
            // great many candidates, each printing the whole page in its trace.
            if (::testing::Test::HasFailure()) return;
        }
    }
    // Harmless damage (white space added, digits changed) is still read directly.
    EXPECT_GT(takenDirectly, 0);
}

}  // namespace
}  // namespace pax
