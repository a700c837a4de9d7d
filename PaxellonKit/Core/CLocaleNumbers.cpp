/*
 * Writes and reads integers and doubles with to_chars and from_chars, which ignore the locale. The
 * readers check the text's shape first, then require that the conversion used all of it.
 */
#include "PaxellonKit/Core/CLocaleNumbers.h"

#include <charconv>
#include <cmath>

namespace pax {

std::string formatDecimal(std::int64_t value) {
    // The longest value, the smallest int64, takes 20 characters, so to_chars cannot run out of
    // room.
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::optional<std::int64_t> parseDecimal(std::string_view text) {
    std::string_view digits = text;
    const bool negative = !digits.empty() && digits.front() == '-';
    if (negative) digits.remove_prefix(1);
    // No int64 has more than 19 digits, but 19 digits can still overflow; from_chars reports that
    // below.
    if (digits.empty() || digits.size() > 19) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
    if (negative && digits == "0") return std::nullopt;
    std::int64_t value = 0;
    // Parsing the text with its sign, not digits, lets the smallest int64 through.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::string> formatDouble(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (result.ec != std::errc()) return std::nullopt;
    return std::string(buffer, result.ptr);
}

std::optional<double> parseDouble(std::string_view text) {
    if (text.empty()) return std::nullopt;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'))
            return std::nullopt;  // no "inf", "nan", hex forms or spaces
    if (text.front() == '+') return std::nullopt;
    double value = 0;
    // The character filter lets "1-2" pass; from_chars stops after the 1, and the end check
    // refuses it.
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

}  // namespace pax
