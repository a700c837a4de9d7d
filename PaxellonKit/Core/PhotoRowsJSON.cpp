#include "PaxellonKit/Core/PhotoRowsJSON.h"

#include "PaxellonKit/Core/RemoteProtocol.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <system_error>

namespace pax {
namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0. The shared
// reader takes exactly these, and the shared writer copies exactly these.
std::size_t wellFormedLength(const unsigned char* at, const unsigned char* end) {
    const unsigned char lead = *at;
    unsigned char low = 0x80, high = 0xBF;
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return 0;
    }
    if (std::size_t(end - at) < length) return 0;
    if (at[1] < low || at[1] > high) return 0;
    for (std::size_t i = 2; i < length; ++i)
        if (at[i] < 0x80 || at[i] > 0xBF) return 0;
    return length;
}

// ---------------------------------------------------------------- writing

// What follows a backslash for each ASCII byte the writer escapes: 'u' for
// \u00XX, 0 for a byte written as it is. "/" is escaped as the protocol writes it.
constexpr std::array<char, 128> kEscapes = [] {
    std::array<char, 128> escapes{};
    for (int c = 0; c < 0x20; ++c) escapes[std::size_t(c)] = 'u';
    escapes['\b'] = 'b';
    escapes['\t'] = 't';
    escapes['\n'] = 'n';
    escapes['\f'] = 'f';
    escapes['\r'] = 'r';
    escapes['"'] = '"';
    escapes['\\'] = '\\';
    escapes['/'] = '/';
    return escapes;
}();

class TextOut {
public:
    explicit TextOut(std::size_t expected) : bytes_(expected) { reset(0); }

    void put(char c) { *room(1) = c; }
    void put(std::string_view text) { std::memcpy(room(text.size()), text.data(), text.size()); }

    void integer(std::int64_t value) {
        constexpr std::size_t most = 20;  // "-9223372036854775808"
        reserve(most);
        cursor_ = std::to_chars(cursor_, cursor_ + most, value).ptr;
    }

    void number(double value) {
        if (!std::isfinite(value))
            throw RemoteJSONError(RemoteJSONError::Kind::encoding, "a number is not finite");
        // The shared writer's own shortest form, so the digits are its digits.
        constexpr std::size_t most = 64;
        reserve(most);
        cursor_ = nlohmann::detail::to_chars(cursor_, cursor_ + most, value);
    }

    void boolean(bool value) { put(value ? std::string_view("true") : std::string_view("false")); }

    void text(std::string_view value) {
        reserve(2 + 6 * value.size());
        char* out = cursor_;
        *out++ = '"';
        const auto* in = reinterpret_cast<const unsigned char*>(value.data());
        const auto* end = in + value.size();
        while (in < end) {
            const unsigned char c = *in;
            if (c >= 0x80) {
                const std::size_t length = wellFormedLength(in, end);
                if (length == 0) {
                    replacedText(value);
                    return;
                }
                std::memcpy(out, in, length);
                out += length;
                in += length;
                continue;
            }
            ++in;
            const char escape = kEscapes[c];
            if (escape == 0) {
                *out++ = char(c);
            } else if (escape == 'u') {
                static constexpr char hex[] = "0123456789abcdef";
                std::memcpy(out, "\\u00", 4);
                out[4] = hex[c >> 4];
                out[5] = hex[c & 0xF];
                out += 6;
            } else {
                *out++ = '\\';
                *out++ = escape;
            }
        }
        *out++ = '"';
        cursor_ = out;
    }

    Bytes take() && {
        bytes_.resize(length());
        return std::move(bytes_);
    }

private:
    std::size_t length() const { return std::size_t(cursor_ - begin_); }

    void reset(std::size_t length) {
        begin_ = reinterpret_cast<char*>(bytes_.data());
        cursor_ = begin_ + length;
        limit_ = begin_ + bytes_.size();
    }

    // At least `count` bytes free at the cursor.
    void reserve(std::size_t count) {
        if (std::size_t(limit_ - cursor_) >= count) return;
        const std::size_t used = length();
        bytes_.resize(std::max(bytes_.size() * 2, used + count));
        reset(used);
    }

    char* room(std::size_t count) {
        reserve(count);
        char* at = cursor_;
        cursor_ += count;
        return at;
    }

    // Text that is not valid UTF-8 is rare: the shared writer's own
    // replacement of it, then its "/" escaped as everywhere else. Written
    // from the cursor, where the text began.
    void replacedText(std::string_view value) {
        const std::string written =
            nlohmann::json(std::string(value)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        for (const char c : written) {
            if (c == '/') put('\\');
            put(c);
        }
    }

    Bytes bytes_;
    char* begin_ = nullptr;
    char* cursor_ = nullptr;
    char* limit_ = nullptr;
};

// About the most a row takes besides its texts' own bytes: its keys, numbers
// and punctuation.
constexpr std::size_t kRowBytesBesideTexts = 480;

// The first buffer's size: the rows written, give or take escapes.
std::size_t expectedBytes(const std::vector<PhotoDTO>& photos) {
    std::size_t total = 64;
    for (const auto& p : photos) {
        total += kRowBytesBesideTexts + p.relativePath.size() + p.fileName.size() + p.fileExtension.size() +
                 p.folderPath.size();
        for (const auto* text : {&p.cameraMake, &p.cameraModel, &p.lensModel})
            if (*text) total += (*text)->size();
    }
    return total + total / 16;
}
// About the fewest bytes a row takes, for the rows' first vector, which is
// never made larger than a photo list's most rows.
constexpr std::size_t kShortestRowBytes = 256;
constexpr std::size_t kMostRowsReserved = 2048;

// Keys in ascending byte order, as the shared writer orders every object;
// absent optionals are left out.
void writePhoto(TextOut& out, const PhotoDTO& p) {
    bool first = true;
    const auto key = [&](std::string_view quotedKey) {
        if (!first) out.put(',');
        first = false;
        out.put(quotedKey);
    };
    out.put('{');
    if (p.aperture) key("\"aperture\":"), out.number(*p.aperture);
    key("\"archiveID\":"), out.integer(p.archiveID);
    if (p.cameraMake) key("\"cameraMake\":"), out.text(*p.cameraMake);
    if (p.cameraModel) key("\"cameraModel\":"), out.text(*p.cameraModel);
    if (p.capturedAt) key("\"capturedAt\":"), out.number(remoteSeconds(*p.capturedAt));
    if (p.durationSeconds) key("\"durationSeconds\":"), out.number(*p.durationSeconds);
    key("\"fileExtension\":"), out.text(p.fileExtension);
    if (p.fileModifiedAt) key("\"fileModifiedAt\":"), out.number(remoteSeconds(*p.fileModifiedAt));
    key("\"fileName\":"), out.text(p.fileName);
    key("\"fileSize\":"), out.integer(p.fileSize);
    if (p.focalLength) key("\"focalLength\":"), out.number(*p.focalLength);
    key("\"folderPath\":"), out.text(p.folderPath);
    key("\"id\":"), out.integer(p.id);
    key("\"isPending\":"), out.boolean(p.isPending);
    key("\"isRepresentative\":"), out.boolean(p.isRepresentative);
    if (p.iso) key("\"iso\":"), out.integer(*p.iso);
    if (p.lensModel) key("\"lensModel\":"), out.text(*p.lensModel);
    if (p.orientation) key("\"orientation\":"), out.integer(*p.orientation);
    if (p.pixelHeight) key("\"pixelHeight\":"), out.integer(*p.pixelHeight);
    if (p.pixelWidth) key("\"pixelWidth\":"), out.integer(*p.pixelWidth);
    key("\"relativePath\":"), out.text(p.relativePath);
    if (p.shutterSeconds) key("\"shutterSeconds\":"), out.number(*p.shutterSeconds);
    if (p.stackID) key("\"stackID\":"), out.integer(*p.stackID);
    if (p.videoTimeSeconds) key("\"videoTimeSeconds\":"), out.number(*p.videoTimeSeconds);
    out.put('}');
}

void writePhotos(TextOut& out, const std::vector<PhotoDTO>& photos) {
    out.put('[');
    for (std::size_t i = 0; i < photos.size(); ++i) {
        if (i > 0) out.put(',');
        writePhoto(out, photos[i]);
    }
    out.put(']');
}

// ---------------------------------------------------------------- reading

// A text the direct reader leaves to the shared reader.
struct Refused {};

[[noreturn]] void refuse() {
    throw Refused{};
}

// Bytes a text carries as they are: printable ASCII but the quote and the backslash.
constexpr std::array<bool, 256> kPlainText = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c) plain[std::size_t(c)] = c != '"' && c != '\\';
    return plain;
}();

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

struct Number {
    enum class Kind { integer, unsignedInteger, real } kind = Kind::integer;
    std::int64_t integer = 0;
    std::uint64_t unsignedInteger = 0;
    double real = 0;
};

enum Field : int {
    fId,
    fArchiveID,
    fRelativePath,
    fFileName,
    fFileExtension,
    fFolderPath,
    fFileSize,
    fFileModifiedAt,
    fCapturedAt,
    fIsRepresentative,
    fStackID,
    fCameraMake,
    fCameraModel,
    fLensModel,
    fIso,
    fAperture,
    fFocalLength,
    fShutterSeconds,
    fPixelWidth,
    fPixelHeight,
    fOrientation,
    fVideoTimeSeconds,
    fDurationSeconds,
    fIsPending,
};

constexpr std::uint32_t bit(Field field) {
    return std::uint32_t(1) << field;
}

constexpr std::uint32_t kRequiredFields = bit(fId) | bit(fArchiveID) | bit(fRelativePath) | bit(fFileName) |
                                          bit(fFileExtension) | bit(fFolderPath) | bit(fFileSize) |
                                          bit(fIsRepresentative) | bit(fIsPending);

struct FieldName {
    std::string_view name;
    Field field;
};

// In the order the writer puts them, so the next key is usually the next entry.
constexpr std::array<FieldName, 24> kFieldNames = {{
    {"aperture", fAperture},
    {"archiveID", fArchiveID},
    {"cameraMake", fCameraMake},
    {"cameraModel", fCameraModel},
    {"capturedAt", fCapturedAt},
    {"durationSeconds", fDurationSeconds},
    {"fileExtension", fFileExtension},
    {"fileModifiedAt", fFileModifiedAt},
    {"fileName", fFileName},
    {"fileSize", fFileSize},
    {"focalLength", fFocalLength},
    {"folderPath", fFolderPath},
    {"id", fId},
    {"isPending", fIsPending},
    {"isRepresentative", fIsRepresentative},
    {"iso", fIso},
    {"lensModel", fLensModel},
    {"orientation", fOrientation},
    {"pixelHeight", fPixelHeight},
    {"pixelWidth", fPixelWidth},
    {"relativePath", fRelativePath},
    {"shutterSeconds", fShutterSeconds},
    {"stackID", fStackID},
    {"videoTimeSeconds", fVideoTimeSeconds},
}};

// Strict JSON as the shared reader takes it, read straight into the
// records. Anything it would have to think twice about (a repeated key, a
// null where a value is required, a value of another type, a number out of
// range, a byte order mark, text after the value) is refused and left to
// the shared reader, which then gives its value or its refusal.
class RowReader {
public:
    explicit RowReader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    BrowsePageDTO page() {
        space();
        if (at_ == end_ || *at_ != '{') refuse();
        BrowsePageDTO page;
        bool revision = false, photos = false;
        members([&](std::string_view key) {
            if (key == "libraryRevision") {
                if (revision) refuse();
                revision = true;
                page.libraryRevision = integer();
            } else if (key == "photos") {
                if (photos) refuse();
                photos = true;
                photoArray(page.photos);
            } else {
                skipValue();
            }
        });
        if (!revision || !photos) refuse();
        finish();
        return page;
    }

    std::vector<PhotoDTO> list() {
        std::vector<PhotoDTO> photos;
        photoArray(photos);
        finish();
        return photos;
    }

private:
    void space() {
        while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
    }

    void expect(char c) {
        space();
        if (at_ == end_ || *at_ != c) refuse();
        ++at_;
    }

    // Only white space may follow the value. (The shared reader also ends
    // at a NUL byte; such a text goes to it.)
    void finish() {
        space();
        if (at_ != end_) refuse();
    }

    void enter() {
        if (++depth_ > kMaxJSONDepth) refuse();
    }

    // Calls `member(key)` with the reader at each value; at_ is on the '{'.
    template <class Member>
    void members(Member&& member) {
        members([this] { return keyText(); }, std::forward<Member>(member));
    }

    // The same with each key read by `readKey()`, called with at_ on its opening quote.
    template <class ReadKey, class Member>
    void members(ReadKey&& readKey, Member&& member) {
        enter();
        ++at_;
        space();
        if (at_ < end_ && *at_ == '}') {
            ++at_;
            --depth_;
            return;
        }
        for (;;) {
            space();
            if (at_ == end_ || *at_ != '"') refuse();
            const auto key = readKey();
            expect(':');
            space();
            member(key);
            space();
            if (at_ == end_) refuse();
            const char c = *at_++;
            if (c == ',') continue;
            if (c == '}') break;
            refuse();
        }
        --depth_;
    }

    // Calls `element()` with the reader at each element; at_ is on the '['.
    template <class Element>
    void elements(Element&& element) {
        enter();
        ++at_;
        space();
        if (at_ < end_ && *at_ == ']') {
            ++at_;
            --depth_;
            return;
        }
        for (;;) {
            space();
            element();
            space();
            if (at_ == end_) refuse();
            const char c = *at_++;
            if (c == ',') continue;
            if (c == ']') break;
            refuse();
        }
        --depth_;
    }

    void photoArray(std::vector<PhotoDTO>& photos) {
        space();
        if (at_ == end_ || *at_ != '[') refuse();
        photos.reserve(std::min(std::size_t(end_ - at_) / kShortestRowBytes, kMostRowsReserved));
        elements([&] {
            if (at_ == end_ || *at_ != '{') refuse();
            photo(photos.emplace_back());
        });
    }

    void photo(PhotoDTO& p) {
        std::uint32_t seen = 0;
        std::size_t next = 0;
        members([&] { return fieldKey(next); },
                [&](Field field) {
                    if (field < 0) {
                        skipValue();
                        return;
                    }
                    if (seen & bit(field)) refuse();
                    seen |= bit(field);
                    if (at_ < end_ && *at_ == 'n') {
                        // Null stands for absent: fine for an optional, missing for a required one.
                        literal("null");
                        if (kRequiredFields & bit(field)) refuse();
                        return;
                    }
                    read(field, p);
                });
        if ((seen & kRequiredFields) != kRequiredFields) refuse();
    }

    // The field named by the key at at_, or -1; `next` is where the
    // following key is looked for first. A key that stands in the text as
    // one of the names from `next` on, with nothing to decode, is taken
    // where it lies: the writer puts them in that order.
    Field fieldKey(std::size_t& next) {
        const char* name = at_ + 1;
        const std::size_t room = std::size_t(end_ - name);
        for (std::size_t i = next; i < kFieldNames.size(); ++i) {
            const std::string_view expected = kFieldNames[i].name;
            if (room <= expected.size() || name[0] != expected[0] || name[expected.size()] != '"') continue;
            std::size_t same = 1;
            while (same < expected.size() && name[same] == expected[same]) ++same;
            if (same < expected.size()) continue;
            at_ = name + expected.size() + 1;
            next = i + 1;
            return kFieldNames[i].field;
        }
        return fieldNamed(keyText(), next);
    }

    // The field named `key`, or -1; `next` is where the following key is looked for first.
    static Field fieldNamed(std::string_view key, std::size_t& next) {
        if (next < kFieldNames.size() && kFieldNames[next].name == key) return kFieldNames[next++].field;
        for (std::size_t i = 0; i < kFieldNames.size(); ++i)
            if (kFieldNames[i].name == key) {
                next = i + 1;
                return kFieldNames[i].field;
            }
        return Field(-1);
    }

    void read(Field field, PhotoDTO& p) {
        switch (field) {
            case fId: p.id = integer(); break;
            case fArchiveID: p.archiveID = integer(); break;
            case fRelativePath: stringValue(p.relativePath); break;
            case fFileName: stringValue(p.fileName); break;
            case fFileExtension: stringValue(p.fileExtension); break;
            case fFolderPath: stringValue(p.folderPath); break;
            case fFileSize: p.fileSize = integer(); break;
            case fFileModifiedAt: p.fileModifiedAt = remoteDate(real()); break;
            case fCapturedAt: p.capturedAt = remoteDate(real()); break;
            case fIsRepresentative: p.isRepresentative = boolean(); break;
            case fStackID: p.stackID = integer(); break;
            case fCameraMake: stringValue(p.cameraMake.emplace()); break;
            case fCameraModel: stringValue(p.cameraModel.emplace()); break;
            case fLensModel: stringValue(p.lensModel.emplace()); break;
            case fIso: p.iso = integer(); break;
            case fAperture: p.aperture = real(); break;
            case fFocalLength: p.focalLength = real(); break;
            case fShutterSeconds: p.shutterSeconds = real(); break;
            case fPixelWidth: p.pixelWidth = integer(); break;
            case fPixelHeight: p.pixelHeight = integer(); break;
            case fOrientation: p.orientation = integer(); break;
            case fVideoTimeSeconds: p.videoTimeSeconds = real(); break;
            case fDurationSeconds: p.durationSeconds = real(); break;
            case fIsPending: p.isPending = boolean(); break;
        }
    }

    // A value as the shared field readers take it, else refused.
    std::int64_t integer() {
        const Number n = number();
        switch (n.kind) {
            case Number::Kind::integer:
                return n.integer;
            case Number::Kind::unsignedInteger:
                if (n.unsignedInteger > std::uint64_t(std::numeric_limits<std::int64_t>::max())) refuse();
                return std::int64_t(n.unsignedInteger);
            case Number::Kind::real: {
                // An integral value strictly inside ±2^63, as the shared reader takes it.
                constexpr double twoTo63 = 9223372036854775808.0;
                if (std::trunc(n.real) != n.real || n.real <= -twoTo63 || n.real >= twoTo63) refuse();
                return std::int64_t(n.real);
            }
        }
        refuse();
    }

    double real() {
        const Number n = number();
        switch (n.kind) {
            case Number::Kind::integer: return double(n.integer);
            case Number::Kind::unsignedInteger: return double(n.unsignedInteger);
            case Number::Kind::real: return n.real;
        }
        refuse();
    }

    bool boolean() {
        if (at_ < end_ && *at_ == 't') {
            literal("true");
            return true;
        }
        literal("false");
        return false;
    }

    void stringValue(std::string& out) {
        if (at_ == end_ || *at_ != '"') refuse();
        text(out);
    }

    void literal(std::string_view word) {
        if (std::size_t(end_ - at_) < word.size() || std::string_view(at_, word.size()) != word) refuse();
        at_ += word.size();
    }

    // A number of the JSON grammar, classed as the shared reader classes it:
    // an integer text within range is an integer (unsigned when not
    // negative), anything else a finite double.
    Number number() {
        const char* start = at_;
        const bool negative = at_ < end_ && *at_ == '-';
        if (negative) ++at_;
        const char* digits = at_;
        if (at_ == end_) refuse();
        if (*at_ == '0') {
            ++at_;
        } else if (*at_ >= '1' && *at_ <= '9') {
            while (at_ < end_ && isDigit(*at_)) ++at_;
        } else {
            refuse();
        }
        const char* digitsEnd = at_;
        bool isReal = false;
        if (at_ < end_ && *at_ == '.') {
            ++at_;
            if (at_ == end_ || !isDigit(*at_)) refuse();
            while (at_ < end_ && isDigit(*at_)) ++at_;
            isReal = true;
        }
        if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
            ++at_;
            if (at_ < end_ && (*at_ == '+' || *at_ == '-')) ++at_;
            if (at_ == end_ || !isDigit(*at_)) refuse();
            while (at_ < end_ && isDigit(*at_)) ++at_;
            isReal = true;
        }
        Number n;
        if (!isReal) {
            std::uint64_t magnitude = 0;
            bool fits = true;
            for (const char* d = digits; fits && d < digitsEnd; ++d)
                fits = !__builtin_mul_overflow(magnitude, 10u, &magnitude) &&
                       !__builtin_add_overflow(magnitude, std::uint64_t(*d - '0'), &magnitude);
            constexpr std::uint64_t twoTo63 = std::uint64_t(1) << 63;
            if (fits && !negative) {
                n.kind = Number::Kind::unsignedInteger;
                n.unsignedInteger = magnitude;
                return n;
            }
            if (fits && magnitude <= twoTo63) {
                n.kind = Number::Kind::integer;
                n.integer = magnitude == twoTo63 ? std::numeric_limits<std::int64_t>::min()
                                                 : -std::int64_t(magnitude);
                return n;
            }
        }
        // Out of a double's range either way (overflow refused, underflow
        // rounded by the shared reader's own conversion): left to it.
        const auto [end, error] = std::from_chars(start, at_, n.real);
        if (error != std::errc() || end != at_ || !std::isfinite(n.real)) refuse();
        n.kind = Number::Kind::real;
        return n;
    }

    // A key as it stands in the text when it has nothing to decode, else
    // decoded; at_ is on the opening quote.
    std::string_view keyText() {
        const char* start = at_ + 1;
        const char* end = start;
        while (end < end_ && kPlainText[static_cast<unsigned char>(*end)]) ++end;
        if (end < end_ && *end == '"') {
            at_ = end + 1;
            return {start, std::size_t(end - start)};
        }
        text(key_);
        return key_;
    }

    // A JSON text into `out`; at_ is on the opening quote. The text is
    // decoded straight into `out`, sized to the next quote: a decoded text is
    // never longer than its source, so only an escaped quote calls for more
    // room.
    void text(std::string& out) {
        ++at_;
        const char* start = at_;
        const char* quote = nextQuote();
        out.resize(std::size_t(quote - start));
        char* to = out.data();
        for (;;) {
            const char* run = at_;
            while (at_ < quote && kPlainText[static_cast<unsigned char>(*at_)]) ++at_;
            std::memcpy(to, run, std::size_t(at_ - run));
            to += at_ - run;
            if (at_ == quote) {
                ++at_;
                out.resize(std::size_t(to - out.data()));
                return;
            }
            const auto c = static_cast<unsigned char>(*at_);
            if (c == '\\') {
                to = escape(to);
                if (at_ > quote) {
                    // The quote was escaped: room up to the next one.
                    const std::size_t written = std::size_t(to - out.data());
                    quote = nextQuote();
                    out.resize(written + std::size_t(quote - at_));
                    to = out.data() + written;
                }
            } else if (c >= 0x80) {
                const std::size_t length = wellFormedLength(reinterpret_cast<const unsigned char*>(at_),
                                                            reinterpret_cast<const unsigned char*>(end_));
                if (length == 0) refuse();
                std::memcpy(to, at_, length);
                to += length;
                at_ += length;
            } else {
                refuse();  // a control character, which must be escaped
            }
        }
    }

    // The next quote from at_ on, escaped or not.
    const char* nextQuote() const {
        const void* quote = std::memchr(at_, '"', std::size_t(end_ - at_));
        if (!quote) refuse();
        return static_cast<const char*>(quote);
    }

    int hex4() {
        if (end_ - at_ < 4) refuse();
        int value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = *at_++;
            int digit = 0;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                refuse();
            value = value * 16 + digit;
        }
        return value;
    }

    // Decodes the escape at at_ to `to`, which lies no further on in its
    // buffer than at_ does in the text; where the decoded bytes end.
    char* escape(char* to) {
        ++at_;  // the backslash
        if (at_ == end_) refuse();
        const char c = *at_++;
        switch (c) {
            case '"': *to++ = '"'; return to;
            case '\\': *to++ = '\\'; return to;
            case '/': *to++ = '/'; return to;
            case 'b': *to++ = '\b'; return to;
            case 'f': *to++ = '\f'; return to;
            case 'n': *to++ = '\n'; return to;
            case 'r': *to++ = '\r'; return to;
            case 't': *to++ = '\t'; return to;
            case 'u': break;
            default: refuse();
        }
        std::uint32_t code = std::uint32_t(hex4());
        if (code >= 0xDC00 && code <= 0xDFFF) refuse();  // a low surrogate alone
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') refuse();
            at_ += 2;
            const auto low = std::uint32_t(hex4());
            if (low < 0xDC00 || low > 0xDFFF) refuse();
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        if (code < 0x80) {
            *to++ = char(code);
        } else if (code < 0x800) {
            *to++ = char(0xC0 | (code >> 6));
            *to++ = char(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *to++ = char(0xE0 | (code >> 12));
            *to++ = char(0x80 | ((code >> 6) & 0x3F));
            *to++ = char(0x80 | (code & 0x3F));
        } else {
            *to++ = char(0xF0 | (code >> 18));
            *to++ = char(0x80 | ((code >> 12) & 0x3F));
            *to++ = char(0x80 | ((code >> 6) & 0x3F));
            *to++ = char(0x80 | (code & 0x3F));
        }
        return to;
    }

    // Any value, checked and passed over; at_ is on its first byte.
    void skipValue() {
        if (at_ == end_) refuse();
        switch (*at_) {
            case '{': members([&](std::string_view) { skipValue(); }); return;
            case '[':
                elements([&] { skipValue(); });
                return;
            case '"': text(skipped_); return;
            case 't': literal("true"); return;
            case 'f': literal("false"); return;
            case 'n': literal("null"); return;
            default: number(); return;
        }
    }

    const char* at_;
    const char* end_;
    int depth_ = 0;
    std::string key_;
    std::string skipped_;
};

}  // namespace

Bytes encodeBrowsePageBody(const BrowsePageDTO& page) {
    TextOut out(expectedBytes(page.photos));
    out.put("{\"libraryRevision\":");
    out.integer(page.libraryRevision);
    out.put(",\"photos\":");
    writePhotos(out, page.photos);
    out.put('}');
    return std::move(out).take();
}

Bytes encodePhotoListBody(const std::vector<PhotoDTO>& photos) {
    TextOut out(expectedBytes(photos));
    writePhotos(out, photos);
    return std::move(out).take();
}

namespace photorows {

std::optional<BrowsePageDTO> readBrowsePageDirectly(std::string_view body) {
    try {
        return RowReader(body).page();
    } catch (const Refused&) {
        return std::nullopt;
    }
}

std::optional<std::vector<PhotoDTO>> readPhotoListDirectly(std::string_view body) {
    try {
        return RowReader(body).list();
    } catch (const Refused&) {
        return std::nullopt;
    }
}

}  // namespace photorows

BrowsePageDTO decodeBrowsePageBody(std::string_view body) {
    if (auto page = photorows::readBrowsePageDirectly(body)) return std::move(*page);
    return RemoteProtocol::decodeBody<BrowsePageDTO>(body);
}

std::vector<PhotoDTO> decodePhotoListBody(std::string_view body) {
    if (auto photos = photorows::readPhotoListDirectly(body)) return std::move(*photos);
    return RemoteProtocol::decodeBody<std::vector<PhotoDTO>>(body);
}

}  // namespace pax
