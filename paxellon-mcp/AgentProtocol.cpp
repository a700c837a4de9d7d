/*
 * Publishes the catalogue of tools and checks calls against the very schemas it publishes, so a
 * limit changed in the catalogue changes what is enforced. validate finds the tool, compares the
 * argument names and hands each value to check, which picks a checker by the schema's type and is
 * called again for array elements. Outgoing JSON is written in two ways: strictly for requests,
 * where bad data is refused, and leniently for results, where it is replaced. The remaining
 * functions count characters as a reader sees them and compute and compare the keyed proof that
 * AgentForwarder.cpp demands of the application.
 */
#include "AgentProtocol.h"

#include <sodium.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace pax::AgentProtocol {

using nlohmann::json;

namespace {

// A power of two, so a double holds it exactly. It is the upper bound for integers whose schema
// names no maximum, as in positiveId.
constexpr double largestInteger = 4611686018427387904.0;  // 2^62
// Used when a schema gives no maxLength; the export format, for one, is measured against this
// before its enum is looked at.
constexpr std::size_t defaultMaxLength = 500;
constexpr std::size_t defaultMaxItems = 100;
// Counted in bytes, beside the schema's limit of 100 characters: one visible character can be
// built from many code points, so the character limit alone does not bound the size.
constexpr std::size_t idByteLimit = 1024;

json positiveId() {
    return {{"type", "integer"}, {"minimum", 1}};
}
// The default is information for the caller. Nothing here fills it in when the argument is absent.
json pageLimit() {
    return {{"type", "integer"}, {"minimum", 1}, {"maximum", 100}, {"default", 20}};
}
json textId() {
    return {{"type", "string"}, {"maxLength", 100}};
}
// A braced pair of plain strings becomes a JSON array, while a list made up of key and value pairs
// becomes an object; that is why "enum" holds an array here.
json exportFormat() {
    return {{"type", "string"}, {"enum", {"original", "preview"}}, {"default", "original"}};
}
// Each element must satisfy positiveId. Repeated IDs pass this schema, since checkArray does not
// compare elements with each other.
json idList(int maxItems) {
    return {{"type", "array"}, {"items", positiveId()}, {"minItems", 1}, {"maxItems", maxItems}};
}

// What differs from tool to tool; makeTool adds the parts of the published entry that are the same
// for all.
struct ToolDefinition {
    const char* name;
    const char* description;
    json properties;
    std::vector<std::string> required;
    bool writes;
    bool idempotent;
};

json makeTool(ToolDefinition definition) {
    // Starts as an explicit array so that a tool without required arguments publishes [] and not
    // null. Null properties likewise become an empty object.
    json required = json::array();
    for (auto& key : definition.required) required.push_back(key);
    return {
        {"name", definition.name},
        {"description", definition.description},
        {"inputSchema",
         {{"type", "object"},
          {"properties", definition.properties.is_null() ? json::object() : std::move(definition.properties)},
          {"required", std::move(required)},
          {"additionalProperties", false}}},
        {"annotations",
         {{"readOnlyHint", !definition.writes},
          {"destructiveHint", false},
          {"idempotentHint", definition.idempotent},
          {"openWorldHint", false}}},
    };
}

// The order of the add calls is the order in which tools are listed. A name must be unique,
// because validate stops at the first match.
json buildCatalogue() {
    json list = json::array();
    auto add = [&](ToolDefinition definition) { list.push_back(makeTool(std::move(definition))); };

    add({"get_status",
         "Check Paxellon availability, separate export permission/destination/history diagnostics, and "
         "recent export job IDs. Open Paxellon and enable Settings > Agents first.",
         json::object(),
         {},
         false,
         true});
    add({"list_sources",
         "List indexed archive folders and current source connection status. Offline originals may still "
         "have cached previews.",
         json::object(),
         {},
         false,
         true});
    // checkString does not read minLength; an empty query is refused by its test for blank text,
    // which also refuses one made of spaces alone.
    add({"search",
         "Search indexed photos and video frames by visual description or filename. Scores are ranking "
         "signals, not confidence. Inspect previews before choosing images.",
         {{"query", {{"type", "string"}, {"minLength", 1}, {"maxLength", 500}}},
          {"source_id", positiveId()},
          {"limit", pageLimit()}},
         {"query"},
         false,
         false});
    add({"get_photo",
         "Read indexed photo/frame metadata and source availability, without opening the original.",
         {{"photo_id", positiveId()}},
         {"photo_id"},
         false,
         true});
    add({"get_preview",
         "Return a small cached JPEG for visual inspection. Does not read or export the original. The agent "
         "provider may receive this image.",
         {{"photo_id", positiveId()}},
         {"photo_id"},
         false,
         true});
    add({"export_photo",
         "Export an indexed original file (default), or explicitly choose a cached preview JPEG. Requires "
         "export permission and a destination folder selected in Paxellon Settings > Agents. Returns a job "
         "ID "
         "immediately; poll get_export. Reuse request_id for durable retries across app restarts. Receipts "
         "do "
         "not guarantee the exported file still exists. Never silently substitutes a preview for an "
         "unavailable original. Original RAW/video files retain their format.",
         {{"photo_id", positiveId()}, {"format", exportFormat()}, {"request_id", textId()}},
         {"photo_id", "request_id"},
         true,
         false});
    // The explicit 1000 takes the place of defaultMaxItems, which would stop at 100.
    add({"export_photos",
         "Export up to 1,000 indexed items as one background job, in the supplied order, with a JSON result "
         "manifest. Defaults to originals; choose preview explicitly. Reuse request_id on retries; duplicate "
         "photo IDs are rejected. Per-item failures do not stop remaining items.",
         {{"photo_ids", idList(1000)}, {"format", exportFormat()}, {"request_id", textId()}},
         {"photo_ids", "request_id"},
         true,
         false});
    add({"export_collection",
         "Export a collection snapshot as one background job with a JSON result manifest. Preserves "
         "added-to-collection descending order, with membership row ID descending as the tie-break. Up to "
         "10,000 items; larger collections fail explicitly, never truncate. Reusing request_id returns the "
         "original job even if collection membership changes. Defaults to originals.",
         {{"collection_id", positiveId()}, {"format", exportFormat()}, {"request_id", textId()}},
         {"collection_id", "request_id"},
         true,
         false});
    add({"list_exports",
         "List durable export receipts newest first, up to 100 per page. Pass next_before as before for the "
         "next page; new jobs do not shift older pages. Interrupted jobs never restart automatically. "
         "Recorded "
         "paths do not guarantee files still exist.",
         {{"limit", pageLimit()}, {"before", positiveId()}},
         {},
         false,
         true});
    // The offset has its own schema because the first page starts at 0, which positiveId would
    // refuse.
    add({"get_export_items",
         "Read durable per-item export receipts in the captured export order, including position, status, "
         "completed path or error. Up to 100 per page.",
         {{"job_id", textId()},
          {"limit", pageLimit()},
          {"offset", {{"type", "integer"}, {"minimum", 0}, {"maximum", 10000}}}},
         {"job_id"},
         false,
         true});
    add({"get_export",
         "Read export state, export kind (original or preview), and the completed local file path. Receipts "
         "persist across app restarts. Batch summaries include counts and a JSON manifest path; use "
         "get_export_items for paginated per-item receipts.",
         {{"job_id", textId()}},
         {"job_id"},
         false,
         true});
    add({"cancel_export",
         "Cancel an active export. Completed files remain in the destination folder; originals are never "
         "modified.",
         {{"job_id", textId()}},
         {"job_id"},
         true,
         true});
    add({"list_collections", "List collections and item counts.", json::object(), {}, false, true});
    add({"get_collection",
         "Read a collection page in added-to-collection descending order, membership row ID descending on "
         "ties. Includes absolute item positions and explicit derived cover metadata; no separately "
         "designated "
         "cover exists. This order is independent of the app grid sort. Membership edits between pages can "
         "change positions.",
         {{"collection_id", positiveId()},
          {"limit", pageLimit()},
          {"offset", {{"type", "integer"}, {"minimum", 0}, {"maximum", 10000000}}}},
         {"collection_id"},
         false,
         true});
    add({"create_collection",
         "Create a named collection, only when the user requests it. Returns its ID; do not retry blindly "
         "after a lost response.",
         {{"name", {{"type", "string"}, {"minLength", 1}, {"maxLength", 120}}}},
         {"name"},
         true,
         false});
    add({"add_to_collection",
         "Add existing indexed photo/frame IDs to a collection. Duplicate IDs are ignored. Does not copy, "
         "alter, or export originals.",
         {{"collection_id", positiveId()}, {"photo_ids", idList(100)}},
         {"collection_id", "photo_ids"},
         true,
         true});
    return list;
}

// Tab, the line breaks and the Unicode space and separator categories: the
// characters that trimming removes from the ends of a text.
bool isWhiteSpaceOrNewline(UChar32 c) {
    // These are control characters in Unicode's categories, so the test by category below would
    // miss them. That test does cover the no-break space U+00A0, but not the zero-width space
    // U+200B, which is a format character.
    if (c == 0x09 || (c >= 0x0A && c <= 0x0D) || c == 0x85) return true;
    const auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

// True for empty text too. U8_NEXT moves `i` past each character and gives a negative value for
// ill-formed bytes; those count as content, so such text is not blank.
bool isBlank(std::string_view utf8) {
    int32_t i = 0;
    const auto length = static_cast<int32_t>(utf8.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(utf8.data(), i, length, c);
        if (c < 0 || !isWhiteSpaceOrNewline(c)) return false;
    }
    return true;
}

// Bounds of an integer schema as doubles; absent bounds fall back to 0 and 2^62.
double bound(const json& schema, const char* key, double fallback) {
    auto it = schema.find(key);
    if (it == schema.end() || !it->is_number()) return fallback;
    return it->get<double>();
}

// An absent limit gives nullopt, which lets the caller tell it from a limit of 0 and choose its
// own default.
std::optional<std::size_t> count(const json& schema, const char* key) {
    auto it = schema.find(key);
    if (it == schema.end() || !it->is_number()) return std::nullopt;
    const double value = it->get<double>();
    // Written as a negation so that NaN is caught along with negative numbers; converting either
    // to size_t would be undefined.
    if (!(value >= 0)) return std::size_t{0};
    return static_cast<std::size_t>(value);
}

// Judges by value and not by JSON notation: with a range of 1 to 100, both 100 and 100.0 pass,
// while 5.5, 0 and 101 fail. Integers beyond 2^53 are compared after rounding to the nearest
// double.
bool checkInteger(const json& value, const json& schema) {
    if (!value.is_number()) return false;  // booleans are not numbers here
    const double number = value.get<double>();
    if (!std::isfinite(number) || number != std::round(number)) return false;
    return number >= bound(schema, "minimum", 0) && number <= bound(schema, "maximum", largestInteger);
}

bool checkString(const json& value, const json& schema) {
    if (!value.is_string()) return false;
    const auto& text = value.get_ref<const std::string&>();
    if (isBlank(text)) return false;
    // Measured in visible characters, not bytes, so text in any script gets the same allowance.
    if (characterCount(text) > count(schema, "maxLength").value_or(defaultMaxLength)) return false;
    if (auto it = schema.find("enum"); it != schema.end()) {
        bool listed = false;
        for (const auto& option : *it) listed = listed || (option.is_string() && option == value);
        if (!listed) return false;
    }
    return true;
}

bool checkArray(const json& value, const json& schema) {
    if (!value.is_array()) return false;
    auto items = schema.find("items");
    // An array schema that does not describe its elements refuses every value, rather than letting
    // unchecked elements through.
    if (items == schema.end() || !items->is_object()) return false;
    if (auto minItems = count(schema, "minItems"); minItems && value.size() < *minItems) return false;
    if (value.size() > count(schema, "maxItems").value_or(defaultMaxItems)) return false;
    // Elements go back through check, so one bad element refuses the whole list: [3, 0] fails
    // under positiveId because of the 0.
    for (const auto& element : value)
        if (!check(element, *items)) return false;
    return true;
}

// Needed because dump raises no error for NaN or infinity but writes null, which would silently
// change the data. Containers are searched to any depth.
bool isFiniteThroughout(const json& value) {
    switch (value.type()) {
        case json::value_t::number_float:
            return std::isfinite(value.get<double>());
        case json::value_t::array:
        case json::value_t::object:
            for (const auto& element : value)
                if (!isFiniteThroughout(element)) return false;
            return true;
        default:
            return true;
    }
}

struct BreakIteratorCloser {
    void operator()(UBreakIterator* iterator) const { ubrk_close(iterator); }
};

}  // namespace

// Built on the first call, which the language makes thread-safe for a local static, and shared
// afterwards. References into it stay valid while the program runs.
const json& tools() {
    static const json catalogue = buildCatalogue();
    return catalogue;
}

// A schema that is malformed or has a type not listed here refuses every value. A tool with, say,
// a boolean argument therefore needs a new branch before it can be called.
bool check(const json& value, const json& schema) {
    if (!schema.is_object()) return false;
    auto type = schema.find("type");
    if (type == schema.end() || !type->is_string()) return false;
    const auto& name = type->get_ref<const std::string&>();
    if (name == "integer") return checkInteger(value, schema);
    if (name == "string") return checkString(value, schema);
    if (name == "array") return checkArray(value, schema);
    return false;
}

// Throws at the first problem, in a fixed order: unknown tool, arguments that are not an object, a
// missing name, an unsupported name, an overlong ID, then an invalid value. The order decides
// which message the agent sees when several apply.
void validate(const std::string& name, const json& arguments) {
    const json* entry = nullptr;
    for (const auto& tool : tools()) {
        if (tool["name"] == name) {
            entry = &tool;
            break;
        }
    }
    if (!entry) throw AgentError("Unknown tool");

    // Lookup with [] on a const value requires the key to exist; makeTool writes these keys into
    // every entry.
    const auto& schema = (*entry)["inputSchema"];
    const auto& properties = schema["properties"];
    if (!arguments.is_object()) throw AgentError("Missing or unsupported arguments");
    for (const auto& key : schema["required"])
        if (!arguments.contains(key.get_ref<const std::string&>()))
            throw AgentError("Missing or unsupported arguments");
    // Must run before the values are checked: the last loop looks up properties[item.key()] and
    // relies on each key being there.
    for (const auto& item : arguments.items())
        if (!properties.contains(item.key())) throw AgentError("Missing or unsupported arguments");

    // Only strings are measured here; an ID of another type is left for check to refuse below.
    for (const char* key : {"request_id", "job_id"}) {
        auto it = arguments.find(key);
        if (it != arguments.end() && it->is_string() &&
            it->get_ref<const std::string&>().size() > idByteLimit)
            throw AgentError(std::string(key) + " exceeds 1024 UTF-8 bytes");
    }

    // Arguments are examined in key order, so the one named is always the same.
    for (const auto& item : arguments.items())
        if (!check(item.value(), properties[item.key()])) throw AgentError("Invalid argument: " + item.key());
}

// The strict writer: false for NaN, infinity or a string that is not valid UTF-8, on which dump
// throws. On failure `out` keeps its earlier content.
bool tryWriteJson(const json& value, std::string& out) {
    if (!isFiniteThroughout(value)) return false;
    try {
        out = value.dump();
        return true;
    } catch (const json::exception&) {
        return false;
    }
}

json text(const json& value, bool error) {
    // Library data (file names above all) may hold bytes that are not UTF-8 on
    // this platform; they become U+FFFD instead of costing the whole result.
    std::string written = "{}";
    // A value holding NaN or infinity is reported as "{}", the same text used when writing throws.
    if (isFiniteThroughout(value)) {
        try {
            written = value.dump(-1, ' ', false, json::error_handler_t::replace);
        } catch (const json::exception&) {
            written = "{}";
        }
    }
    // The JSON travels as a string inside a single text block, so its quotes are escaped once more
    // when the result itself is written. The `error` flag sets isError and leaves the text alone.
    return {{"content", json::array({{{"type", "text"}, {"text", std::move(written)}}})}, {"isError", error}};
}

// failure("Unknown tool") gives a block whose text is {"error":"Unknown tool"}, with isError true.
json failure(const std::string& message) {
    return text(json{{"error", message}}, true);
}

// Counts grapheme clusters: "e" followed by the combining accent U+0301 is three bytes and two
// code points but one character.
std::size_t characterCount(std::string_view utf8) {
    if (utf8.empty()) return 0;
    // Opening a break iterator loads its rules; keep one per thread.
    thread_local std::unique_ptr<UBreakIterator, BreakIteratorCloser> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<UBreakIterator, BreakIteratorCloser> made(
            ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status));
        // A failed opening leaves a null iterator for the rest of the thread's life, and each
        // later call then takes the code point count below.
        if (U_FAILURE(status)) made.reset();
        return made;
    }();

    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    if (U_FAILURE(status) || !iterator) {
        utext_close(utext);
        // Without ICU's rules, code points are the closest count.
        std::size_t points = 0;
        // Bytes of the form 10xxxxxx continue a character and are skipped: "é", stored as C3 A9,
        // adds 1.
        for (unsigned char byte : utf8) points += (byte & 0xC0) != 0x80;
        return points;
    }
    ubrk_setUText(iterator.get(), utext, &status);
    std::size_t clusters = 0;
    if (U_SUCCESS(status)) {
        // The first boundary is the start of the text, and each further one ends a cluster: "ab"
        // has boundaries 0, 1 and 2, so the count is 2.
        ubrk_first(iterator.get());
        while (ubrk_next(iterator.get()) != UBRK_DONE) ++clusters;
    }
    // Detach the iterator from the text before the text goes away.
    static const UChar nothing[1] = {0};
    // The empty buffer is static because the iterator goes on pointing at it until the next call.
    // A separate status is used so that the result of the count is not mixed with that of the
    // detaching.
    UErrorCode ignored = U_ZERO_ERROR;
    ubrk_setText(iterator.get(), nothing, 0, &ignored);
    utext_close(utext);
    return clusters;
}

// Accepts exactly the form freshChallenge writes; uppercase hex digits are refused.
bool isChallenge(std::string_view text) {
    return text.size() == challengeDigits &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// HMAC-SHA-256 keyed with the token over the label followed by the challenge, as 64 lowercase hex
// digits. Both ends must use the same label, newline included, and the same order, or the proofs
// differ. The label ties the result to this one purpose.
std::string tokenProof(std::string_view token, std::string_view challenge) {
    static constexpr std::string_view label = "paxellon agent proof\n";
    // Returns 1 when the library is already set up, so only a negative value is a failure and
    // calling it for each proof is fine.
    if (sodium_init() < 0) throw AgentError("The token proof is unavailable");
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char*>(token.data()), token.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(label.data()), label.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char*>(challenge.data()),
                                  challenge.size());
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_final(&state, mac);
    // The state is derived from the token, so it is wiped before its stack memory is used again.
    sodium_memzero(&state, sizeof state);
    static constexpr char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * sizeof mac);
    for (const unsigned char byte : mac) {
        hex.push_back(digits[byte >> 4]);
        hex.push_back(digits[byte & 0x0F]);
    }
    return hex;
}

// The contents are compared in a time that does not depend on where they differ, so timing does
// not tell how much of a guess was right. A difference in length returns early. Empty texts skip
// the library call, as their data pointers may be null.
bool sameText(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    return a.empty() || sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace pax::AgentProtocol
