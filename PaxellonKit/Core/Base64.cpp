/*
 * Converts bytes to Base64 text and back, in the standard and the URL form. The standard pair does
 * the bit work; the URL pair only swaps two characters and drops or restores the padding around
 * it, so the strict checks of base64Decode hold for both readers.
 */
#include "PaxellonKit/Core/Base64.h"

#include <array>
#include <cstdint>

namespace pax {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeTable() {
    std::array<std::int8_t, 256> table{};
    // Zero cannot mark a foreign character, since it is the value of "A"; hence -1 in a signed
    // type.
    for (auto& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i)
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr auto kTable = makeTable();

}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    out.resize(base64EncodedLength(bytes.size()));
    // Unsigned bytes keep values from 0x80 up from sign-extending into the neighbouring bits of v.
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
    std::size_t o = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = kAlphabet[v & 63];
    }
    // One byte left fills two characters and two bytes fill three, with zero bits at the end: "M"
    // gives "TQ==", "Ma" gives "TWE=".
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = std::uint32_t(in[i]) << 16;
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = '=';
        out[o++] = '=';
    } else if (rest == 2) {
        const std::uint32_t v = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8);
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        out[o++] = kAlphabet[(v >> 6) & 63];
        out[o++] = '=';
    }
    return out;
}

std::optional<std::string> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    // At most two "=" count as padding. A third falls among the data characters, where the table
    // refuses it.
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        padding = 1;
        if (text[text.size() - 2] == '=') padding = 2;
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    const std::size_t dataChars = text.size() - padding;
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (std::size_t i = 0; i < dataChars; ++i) {
        const std::int8_t value = kTable[static_cast<unsigned char>(text[i])];
        if (value < 0) return std::nullopt;  // also an "=" before the end
        // Bits already written out stay in the accumulator and shift off its top; only the low
        // ones that bits counts are read. "TQ==" yields "M" with four zero bits left, while "TR=="
        // leaves 0001 and is refused.
        accumulator = (accumulator << 6) | std::uint32_t(value);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((accumulator >> bits) & 0xFF));
        }
    }
    // The bits left over must be zero, so each byte string has exactly one text.
    if (bits > 0 && (accumulator & ((1u << bits) - 1)) != 0) return std::nullopt;
    return out;
}

std::string base64URLEncode(std::string_view bytes) {
    std::string text = base64Encode(bytes);
    while (!text.empty() && text.back() == '=') text.pop_back();
    for (char& c : text) {
        if (c == '+')
            c = '-';
        else if (c == '/')
            c = '_';
    }
    return text;
}

std::optional<std::string> base64URLDecode(std::string_view text) {
    // A single character beyond full groups of four carries just 6 bits, less than a byte.
    if (text.size() % 4 == 1) return std::nullopt;
    std::string standard;
    standard.reserve(text.size() + 3);
    for (char c : text) {
        // The standard-only characters and padding are no part of this form.
        if (c == '+' || c == '/' || c == '=') return std::nullopt;
        standard.push_back(c == '-' ? '+' : c == '_' ? '/' : c);
    }
    while (standard.size() % 4 != 0) standard.push_back('=');
    // Characters outside the alphabet and stray final bits are refused here.
    return base64Decode(standard);
}

}  // namespace pax
