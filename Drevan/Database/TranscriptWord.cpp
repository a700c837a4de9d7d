/*
 * Turns a transcript's word list into JSON text and back, where decoding is all or nothing: one
 * malformed element discards the whole list.
 */
#include "Database/TranscriptWord.h"

#include <nlohmann/json.hpp>

namespace pax {

std::string encodeTranscriptWords(const std::vector<TranscriptWord>& words) {
    auto array = nlohmann::json::array();
    for (const auto& word : words)
        array.push_back({{"text", word.text}, {"start", word.start}, {"end", word.end}});
    return array.dump();
}

std::optional<std::vector<TranscriptWord>> decodeTranscriptWords(std::string_view json) {
    // With exceptions off, unparsable text gives a discarded value, which is not an array and so
    // fails the next check.
    const auto parsed = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
    if (!parsed.is_array()) return std::nullopt;
    std::vector<TranscriptWord> words;
    words.reserve(parsed.size());
    for (const auto& element : parsed) {
        if (!element.is_object()) return std::nullopt;
        const auto text = element.find("text");
        const auto start = element.find("start");
        const auto end = element.find("end");
        // Integers count as numbers, so a start of 2 is read as 2.0; extra keys are ignored.
        if (text == element.end() || !text->is_string() || start == element.end() || !start->is_number() ||
            end == element.end() || !end->is_number())
            return std::nullopt;
        words.push_back({text->get<std::string>(), start->get<double>(), end->get<double>()});
    }
    return words;
}

}  // namespace pax
