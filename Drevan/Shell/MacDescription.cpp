/*
 * Describes the Linux machine in one line and lists the codecs that can be played on it. For the
 * description, small text files are read from the paths in SystemFacts, cleaned and reduced to a
 * model family and a chip name; the host name stands in only when both are missing. Separately,
 * the codec probe asks the linked FFmpeg for decoders, and its result is kept for the life of the
 * process. An absent or blank fact travels as nullopt, so each step can fall through to the next
 * source.
 */
#include "Shell/MacDescription.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QString>
#include <QSysInfo>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

namespace pax {

namespace {

std::string trimmed(std::string text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

std::optional<std::string> readFact(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text;
    // With NUL as the delimiter, getline takes the whole file, line breaks included, up to the
    // first NUL byte.
    std::getline(in, text, '\0');
    text = trimmed(std::move(text));
    if (text.empty()) return std::nullopt;
    return text;
}

std::vector<std::string> words(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // The bound includes size() so that a trailing separator ends the loop normally: find() then
    // returns npos and the empty last piece is dropped. Runs of separators yield no empty pieces
    // either, so "a  b" split at spaces gives "a" and "b".
    while (start <= text.size()) {
        const auto end = text.find(separator, start);
        const auto piece =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!piece.empty()) pieces.emplace_back(piece);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return pieces;
}

std::string withoutMarks(std::string text) {
    // Searches again from the start after each erase until the mark is gone: "Intel(R) Core(TM)
    // i7" becomes "Intel Core i7". The match is case-sensitive.
    for (const std::string_view mark : {"(R)", "(TM)"})
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
            text.erase(at, mark.size());
    return text;
}

// What makers write when a field was left unset.
bool isPlaceholder(const std::string& value) {
    static const std::array<std::string_view, 12> placeholders{"to be filled by o.e.m.",
                                                               "system product name",
                                                               "default string",
                                                               "not specified",
                                                               "not applicable",
                                                               "none",
                                                               "system version",
                                                               "o.e.m.",
                                                               "oem",
                                                               "unknown",
                                                               "type1productconfigid",
                                                               "n/a"};
    // The whole value is compared in lower case, so entries in the table must be lower case.
    // "None" counts as a placeholder, "None 5" doesn't.
    std::string lower;
    for (char c : value) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto placeholder : placeholders)
        if (lower == placeholder) return true;
    return false;
}

struct ProbedCodec {
    const char* name;
    AVCodecID id;
};

}  // namespace

// Takes the text before the first digit and looks it up by exact match, so the order of the table
// doesn't matter. "MacBookPro18,3" gives "MacBookPro" and so "MacBook Pro"; "Mac14,2" gives "Mac",
// which isn't listed, and returns nullopt.
std::optional<std::string> familyForModel(std::string_view model) {
    std::size_t digit = 0;
    while (digit < model.size() && !std::isdigit(static_cast<unsigned char>(model[digit]))) ++digit;
    const auto prefix = model.substr(0, digit);
    static const std::array<std::pair<std::string_view, std::string_view>, 8> families{{
        {"MacBookPro", "MacBook Pro"},
        {"MacBookAir", "MacBook Air"},
        {"MacBook", "MacBook"},
        {"Macmini", "Mac mini"},
        {"MacStudio", "Mac Studio"},
        {"iMacPro", "iMac Pro"},
        {"iMac", "iMac"},
        {"MacPro", "Mac Pro"},
    }};
    for (const auto& [candidate, family] : families)
        if (prefix == candidate) return std::string(family);
    return std::nullopt;
}

std::optional<std::string> macModelFamily(const SystemFacts& facts) {
    const auto product = readFact(facts.dmiFolder + "/product_name");
    if (product)
        if (auto family = familyForModel(*product)) return family;
    // An Apple model identifier outside the table names no family.
    static const std::regex appleModel("[A-Za-z]+[0-9]+,[0-9]+");
    // "Mac14,2" has this form, so it is withheld as a fallback below, where only the product
    // family can then supply a name. A product name of another form stays the second choice after
    // the family.
    const bool appleIdentifier = product && std::regex_match(*product, appleModel);
    for (const auto& candidate :
         {readFact(facts.dmiFolder + "/product_family"), appleIdentifier ? std::nullopt : product})
        if (candidate && !isPlaceholder(*candidate)) return candidate;
    return std::nullopt;
}

// Shortens a processor brand string. Apple names pass through trimmed; other makers' names lose
// their marks and repeated spaces; Intel names are cut down to the Core series, or to plain
// "Intel".
std::optional<std::string> chipNameForBrand(std::string_view brand) {
    std::string text = trimmed(std::string(brand));
    if (text.empty()) return std::nullopt;
    if (text.starts_with("Apple")) return text;
    const auto pieces = words(withoutMarks(text), ' ');
    if (pieces.empty()) return std::nullopt;
    if (!text.starts_with("Intel")) {
        std::string joined;
        for (const auto& piece : pieces) joined += (joined.empty() ? "" : " ") + piece;
        return joined;
    }
    // Needs "Core" as a word of its own with another after it. "Intel(R) Core(TM) i7-9750H CPU"
    // gives "Intel Core i7", while an Intel Xeon brand has no such word and gives "Intel".
    const auto core = std::find(pieces.begin(), pieces.end(), "Core");
    if (core == pieces.end() || core + 1 == pieces.end()) return std::string("Intel");
    const auto parts = words(*(core + 1), '-');
    // The next word splits into no parts when it consists of hyphens alone; it is then used whole,
    // as front() on an empty vector is undefined.
    return "Intel Core " + (parts.empty() ? *(core + 1) : parts.front());
}

std::optional<std::string> macChipName(const SystemFacts& facts) {
    std::ifstream in(facts.cpuinfoPath);
    for (std::string line; std::getline(in, line);) {
        const auto colon = line.find(':');
        // Splits at the first colon only, so a value may contain more of them. The first "model
        // name" line decides, even if its value is blank; a file that can't be opened ends the
        // loop at once.
        if (colon == std::string::npos || trimmed(line.substr(0, colon)) != "model name") continue;
        return chipNameForBrand(line.substr(colon + 1));
    }
    return std::nullopt;
}

std::string macDeviceDescription(const SystemFacts& facts) {
    std::string description;
    for (const auto& part : {macModelFamily(facts), macChipName(facts)})
        if (part && !part->empty()) description += (description.empty() ? "" : " \u00B7 ") + *part;
    if (!description.empty()) return description;
    // A host name supplied in the facts replaces the system's, even when it is empty, which then
    // leads to "Linux".
    const std::string host = facts.hostName ? *facts.hostName : QSysInfo::machineHostName().toStdString();
    return host.empty() ? std::string("Linux") : host;
}

std::uint32_t fourCharCode(std::string_view text) {
    std::uint32_t code = 0;
    // Packs bytes with the first one highest: "avc1" becomes 0x61766331. The unsigned cast keeps
    // bytes from 0x80 up from turning negative. Text longer than four bytes keeps only its last
    // four, and empty text gives 0.
    for (const char byte : text) code = (code << 8) + static_cast<unsigned char>(byte);
    return code;
}

PlaybackCapabilities probePlaybackCapabilities() {
    // ProRes RAW has no decoder in FFmpeg 5.1, so it is never listed.
    static const std::array<ProbedCodec, 9> video{{
        {"prores", AV_CODEC_ID_PRORES},
        {"prores4444", AV_CODEC_ID_PRORES},
        {"dnxhd", AV_CODEC_ID_DNXHD},
        {"mpeg2video", AV_CODEC_ID_MPEG2VIDEO},
        {"mpeg4", AV_CODEC_ID_MPEG4},
        {"mjpeg", AV_CODEC_ID_MJPEG},
        {"jpeg2000", AV_CODEC_ID_JPEG2000},
        {"h263", AV_CODEC_ID_H263},
        {"av1", AV_CODEC_ID_AV1},
    }};
    static const std::array<ProbedCodec, 12> audio{{
        {"aac", AV_CODEC_ID_AAC},
        {"mp3", AV_CODEC_ID_MP3},
        {"mp2", AV_CODEC_ID_MP2},
        {"mp1", AV_CODEC_ID_MP1},
        {"alac", AV_CODEC_ID_ALAC},
        {"ac3", AV_CODEC_ID_AC3},
        {"eac3", AV_CODEC_ID_EAC3},
        {"opus", AV_CODEC_ID_OPUS},
        {"flac", AV_CODEC_ID_FLAC},
        {"amr_nb", AV_CODEC_ID_AMR_NB},
        {"amr_wb", AV_CODEC_ID_AMR_WB},
        {"ima4", AV_CODEC_ID_ADPCM_IMA_QT},
    }};
    PlaybackCapabilities capabilities;
    capabilities.containers = PlaybackCapabilities::nativeContainers();
    // These entries are listed without asking FFmpeg; the loops below add a name only when a
    // decoder for its id is found. Both ProRes names share one id, so they appear together or not
    // at all.
    capabilities.videoCodecs = {"h264", "hevc"};
    capabilities.audioCodecs = {"pcm"};
    for (const auto& codec : video)
        if (avcodec_find_decoder(codec.id)) capabilities.videoCodecs.insert(codec.name);
    for (const auto& codec : audio)
        if (avcodec_find_decoder(codec.id)) capabilities.audioCodecs.insert(codec.name);
    return capabilities;
}

const PlaybackCapabilities& localPlaybackCapabilities() {
    // Probed on the first call only; C++ makes this initialisation safe against concurrent first
    // calls. The reference stays valid until the statics are destroyed at exit.
    static const PlaybackCapabilities capabilities = probePlaybackCapabilities();
    return capabilities;
}

}  // namespace pax
