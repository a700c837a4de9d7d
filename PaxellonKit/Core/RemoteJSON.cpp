/*
 * Writes and reads JSON text, reporting failures as RemoteJSONError. Each direction has a check of
 * its own around the library call: writing first walks the value for numbers that JSON cannot
 * hold, and reading first scans the raw text for depth, so an overly deep text is never parsed.
 */
#include "PaxellonKit/Core/RemoteJSON.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace pax {
namespace {

// Needed because the library's dump would write NaN or infinity as null without complaint.
// Integers are finite by nature, so only floats are tested.
bool allFinite(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::number_float:
            return std::isfinite(value.get_ref<const double&>());
        case nlohmann::json::value_t::object:
            for (const auto& item : value.items())
                if (!allFinite(item.value())) return false;
            return true;
        case nlohmann::json::value_t::array:
            for (const auto& item : value)
                if (!allFinite(item)) return false;
            return true;
        default:
            return true;
    }
}

// Deepest nesting of arrays and objects, counted without parsing; strings are
// skipped so brackets inside them do not count. Stops early once too deep.
bool nestingWithinLimit(std::string_view text) {
    int depth = 0;
    bool inString = false;
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char c = *p++;
        if (inString) {
            if (c == '\\') {
                // The character after a backslash is skipped, so an escaped quote does not end the
                // string. The bound covers a text that ends in a backslash.
                if (p < end) ++p;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The 32nd open level passes and the 33rd is refused. Unmatched closers can push the
            // depth below zero; the parser rejects such text later.
            if (++depth > kMaxJSONDepth) return false;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return true;
}

}  // namespace

RemoteJSONError::RemoteJSONError(Kind kind, std::string detail)
    : Error(kind == Kind::decoding ? "The connection received an invalid message."
                                   : "A message could not be written.",
            std::move(detail)),
      kind_(kind) {}

std::string writeJSON(const nlohmann::json& value, JSONWriteOptions options) {
    if (!allFinite(value)) throw RemoteJSONError(RemoteJSONError::Kind::encoding, "a number is not finite");
    // The replace handler keeps dump from throwing on invalid UTF-8, as its default handler would.
    std::string text = value.dump(options.indent, ' ', false, nlohmann::json::error_handler_t::replace);
    if (!options.escapeSlash) return text;
    // Outside strings JSON has no "/", so every one of them is inside a string.
    std::size_t slashes = 0;
    // Each comparison adds 0 or 1, giving the exact growth to reserve: the 5 characters of "a/b"
    // with its quotes become 6.
    for (char c : text) slashes += c == '/';
    if (slashes == 0) return text;
    std::string escaped;
    escaped.reserve(text.size() + slashes);
    for (char c : text) {
        if (c == '/') escaped.push_back('\\');
        escaped.push_back(c);
    }
    return escaped;
}

nlohmann::json readJSON(std::string_view text) {
    if (!nestingWithinLimit(text))
        throw RemoteJSONError(RemoteJSONError::Kind::decoding, "nested too deeply");
    // The final false turns parser exceptions off; bad text comes back as a discarded value, which
    // the next line converts into this module's own error.
    nlohmann::json value = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) throw RemoteJSONError(RemoteJSONError::Kind::decoding, "not JSON");
    return value;
}

}  // namespace pax
