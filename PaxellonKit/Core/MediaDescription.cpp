/*
 * Maps codec and container names from files and probes to one small vocabulary, then decides
 * whether a video is played as it is, converted or refused. The name functions give strings meant
 * for a MediaDescriptionDTO, and canPlay looks those strings up by exact match in a client's sets,
 * so a spelling changed here must change there too. route asks about camera raw first, then uses a
 * probed description, and falls back to the file extension alone. The JSON pair at the end writes
 * and reads the description under one shared set of keys.
 */
#include "PaxellonKit/Core/MediaDescription.h"

#include "PaxellonKit/Core/RemoteJSONFields.h"
#include "PaxellonKit/Core/RemoteOp.h"

#include <array>
#include <utility>

namespace pax {
namespace {

// `codes` refers to its array without owning it. Initialising the static tables in place gives
// those arrays the tables' lifetime; a Names built from a temporary list and kept would dangle.
struct Names {
    std::string_view canonical;
    std::initializer_list<std::string_view> codes;
};

// Codes are compared byte for byte, so case and padding count: "dvc " needs its trailing space.
// The array size must follow the number of rows, since a size left too large adds empty entries
// without an error.
const std::array<Names, 19>& videoTable() {
    static const std::array<Names, 19> table = {{
        {"h264", {"avc1", "avc3"}},
        {"hevc", {"hvc1", "hev1", "dvh1", "dvhe"}},
        {"prores", {"apch", "apcn", "apcs", "apco"}},
        {"prores4444", {"ap4h", "ap4x"}},
        {"prores_raw", {"aprn", "aprh"}},
        {"dnxhd", {"AVdn", "AVdh"}},
        {"mpeg4", {"mp4v", "FMP4", "XVID", "DIVX", "DX50"}},
        {"h263", {"s263", "h263", "H263"}},
        {"mjpeg", {"jpeg", "mjpa", "mjpb", "MJPG", "dmb1", "AVRn"}},
        {"jpeg2000", {"mjp2", "MJ2C"}},
        {"mpeg2video", {"mp2v", "mpg2", "MPG2", "m2v1", "mx3n"}},
        {"mpeg1video", {"mp1v", "mpg1"}},
        {"av1", {"av01"}},
        {"vp9", {"vp09"}},
        {"vp8", {"vp08"}},
        {"cfhd", {"CFHD"}},
        {"dvvideo", {"dvc ", "dvcp", "dvpp"}},
        {"rawvideo", {"2vuy", "v210", "yuv2", "raw ", "v410"}},
        {"braw", {"brxq", "brst", "brvn", "brs2", "brxd", "brlt"}},
    }};
    return table;
}

// Separate from the video table because a code can occur in both: "raw " is rawvideo there and pcm
// here.
const std::array<Names, 13>& audioTable() {
    static const std::array<Names, 13> table = {{
        {"aac", {"aac ", "aach", "aacl", "aacp", "aacf", "aace", "aacg", "aacs", "mp4a"}},
        {"pcm", {"lpcm", "sowt", "twos", "in24", "in32", "fl32", "fl64", "raw ", "NONE", "ulaw", "alaw"}},
        {"mp3", {".mp3"}},
        {"mp2", {".mp2"}},
        {"mp1", {".mp1"}},
        {"alac", {"alac"}},
        {"ac3", {"ac-3"}},
        {"eac3", {"ec-3"}},
        {"opus", {"opus"}},
        {"flac", {"flac"}},
        {"amr_nb", {"samr"}},
        {"amr_wb", {"sawb"}},
        {"ima4", {"ima4"}},
    }};
    return table;
}

// Spelled out so that the result doesn't depend on the locale and negative char values are fine,
// which std::isspace doesn't accept.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// The result is a view into the caller's text and lives no longer than it. Text of nothing but
// spaces becomes empty.
std::string_view trimmedASCII(std::string_view text) {
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    return text;
}

// Expects lower case without a dot; containerName lowers the extension first. No value means "not
// in this family", which leaves the fallback to the caller.
std::optional<std::string> containerFromExtension(const std::string& extension) {
    if (extension == "mov" || extension == "qt") return "mov";
    if (extension == "mp4" || extension == "m4v") return "mp4";
    if (extension == "3gp" || extension == "3g2") return "3gp";
    return std::nullopt;
}

}  // namespace

namespace MediaCodecNames {

std::optional<std::string> videoCodecForFourCC(std::string_view fourCC) {
    for (const auto& entry : videoTable())
        for (auto code : entry.codes)
            if (code == fourCC) return std::string(entry.canonical);
    for (std::string_view prefix : {"xdv", "xd5", "xdh", "hdv", "mx3", "mx4", "mx5"})
        if (fourCC.starts_with(prefix)) return "mpeg2video";
    // These prefixes must come after the exact table: "dvh1" is found there as hevc, while "dvh5"
    // isn't listed and ends here as dvvideo.
    for (std::string_view prefix : {"dvh", "dv5"})
        if (fourCC.starts_with(prefix)) return "dvvideo";
    return std::nullopt;
}

std::string videoCodecName(std::string_view codecName, const std::optional<std::string>& fourCC,
                           const std::optional<std::string>& profile) {
    // A known four-character code outranks the codec name. With "prores" and "ap4h" the answer is
    // prores4444 whatever the profile says; an unknown code or one of another length falls through
    // to the name.
    if (fourCC && fourCC->size() == 4)
        if (auto name = videoCodecForFourCC(*fourCC)) return *name;
    std::string lower = asciiLowercased(codecName);
    // Without a usable code, only the profile text can tell the 4444 variants from the rest of
    // ProRes.
    if (lower == "prores" && profile.value_or("").find("4444") != std::string::npos) return "prores4444";
    if (lower == "dnxhr") return "dnxhd";
    return lower;
}

// The table is searched with the text untrimmed, because codes such as "aac " include their
// padding. Only the fallback trims, so a plain name like "AAC" still comes out as "aac".
std::string audioCodecName(std::string_view fourCCOrName) {
    for (const auto& entry : audioTable())
        for (auto code : entry.codes)
            if (code == fourCCOrName) return std::string(entry.canonical);
    return asciiLowercased(trimmedASCII(fourCCOrName));
}

// Folds a probe's finer names into the audio table's: "pcm_s16le" becomes "pcm", and
// "adpcm_ima_qt" becomes "ima4". Other names are only lowered.
std::string probedAudioCodecName(std::string_view codecName) {
    std::string lower = asciiLowercased(codecName);
    if (lower.starts_with("pcm_")) return "pcm";
    if (lower == "adpcm_ima_qt") return "ima4";
    if (lower == "mp3float" || lower == "mp3") return "mp3";
    return lower;
}

std::string containerName(std::string_view fileExtension, const std::optional<std::string>& probedFormat) {
    const std::string extension = asciiLowercased(fileExtension);
    if (probedFormat) {
        const std::string format = asciiLowercased(*probedFormat);
        // A probe may report the whole family at once, as in "mov,mp4,m4a", so the extension picks
        // the member: "mp4" gives mp4, and an extension outside the family gives mov.
        if (format.find("mov") != std::string::npos || format.find("mp4") != std::string::npos)
            return containerFromExtension(extension).value_or("mov");
        std::string_view first;
        std::string_view rest = format;
        // Takes the first non-empty item of the comma-separated list: ",avi" gives an empty item,
        // then "avi". The views point into `format`, which must outlive them.
        while (first.empty() && !rest.empty()) {
            const std::size_t comma = rest.find(',');
            first = rest.substr(0, comma);
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        if (first == "avi") return "avi";
        if (first == "mxf" || first == "mxf_d10" || first == "mxf_opatom") return "mxf";
        if (first == "mpegts") return "mpegts";
        if (first == "mpeg" || first == "mpegvideo") return "mpegps";
        if (first == "cine") return "cine";
    }
    // Reached without a probe, and also when the probed format matched nothing above, so an
    // unknown format is judged by its extension.
    if (auto container = containerFromExtension(extension)) return *container;
    if (extension == "mts" || extension == "m2ts" || extension == "ts") return "mpegts";
    if (extension == "mpg" || extension == "mpeg" || extension == "vob") return "mpegps";
    // An unknown extension becomes the container name itself, in lower case, and is empty when
    // there was none.
    return extension;
}

}  // namespace MediaCodecNames

// These are the three names containerFromExtension can return; one added there isn't native until
// it is added here.
const std::set<std::string>& PlaybackCapabilities::nativeContainers() {
    static const std::set<std::string> set = {"mov", "mp4", "3gp"};
    return set;
}

// A missing video codec refuses the file, but a missing audio codec doesn't, since a silent video
// needs no audio decoder.
bool PlaybackCapabilities::canPlay(const MediaDescriptionDTO& d) const {
    if (!containers.contains(d.container)) return false;
    if (!d.videoCodec || !videoCodecs.contains(*d.videoCodec)) return false;
    return !d.audioCodec || audioCodecs.contains(*d.audioCodec);
}

namespace PlaybackDecision {

std::string cameraRawMessage(std::string_view fileExtension) {
    std::string upper(fileExtension);
    // Changes only the letters a to z, so "r3d" becomes "R3D" and the bytes of other UTF-8
    // characters stay intact.
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return upper +
           " camera raw needs its maker's decoder, which Paxellon doesn't include, so it can't be played "
           "here or "
           "on the computer. Save still gives you the original.";
}

PlaybackRoute route(const std::optional<MediaDescriptionDTO>& description, std::string_view fileExtension,
                    const PlaybackCapabilities& capabilities) {
    // Comes before the description's own verdict, so neither canConvert nor the client's
    // capabilities can turn a camera raw extension into a playable route.
    if (PlaybackFormats::isCameraRaw(fileExtension)) {
        if (description && description->message) return PlaybackRoute::unsupported(*description->message);
        return PlaybackRoute::unsupported(cameraRawMessage(fileExtension));
    }
    // Playing comes before converting, so a file the client can handle isn't converted just
    // because it could be. The description's message is used only when both are ruled out.
    if (description && description->probed) {
        if (capabilities.canPlay(*description)) return PlaybackRoute::native();
        if (description->canConvert) return PlaybackRoute::convert();
        return PlaybackRoute::unsupported(description->message.value_or(std::string(unplayableMessage)));
    }
    // Without a probe the description's fields and the capabilities are ignored. An extension that
    // isn't native is sent to conversion rather than refused.
    return PlaybackFormats::isNativeContainer(fileExtension) ? PlaybackRoute::native()
                                                             : PlaybackRoute::convert();
}

}  // namespace PlaybackDecision

using namespace jsonfield;

void toJSON(nlohmann::json& json, const MediaDescriptionDTO& v) {
    json = Value::object();
    put(json, "container", v.container);
    put(json, "videoCodec", v.videoCodec);
    put(json, "videoFourCC", v.videoFourCC);
    put(json, "audioCodec", v.audioCodec);
    put(json, "width", v.width);
    put(json, "height", v.height);
    put(json, "probed", v.probed);
    put(json, "canConvert", v.canConvert);
    put(json, "message", v.message);
}

// Fields are assigned one after another, so if reading one throws, `v` is left partly overwritten.
// The keys must stay the same as in toJSON.
void fromJSON(const nlohmann::json& json, MediaDescriptionDTO& v) {
    object(json);
    v.container = required<std::string>(json, "container");
    v.videoCodec = optional<std::string>(json, "videoCodec");
    v.videoFourCC = optional<std::string>(json, "videoFourCC");
    v.audioCodec = optional<std::string>(json, "audioCodec");
    v.width = optional<std::int64_t>(json, "width");
    v.height = optional<std::int64_t>(json, "height");
    v.probed = required<bool>(json, "probed");
    v.canConvert = required<bool>(json, "canConvert");
    v.message = optional<std::string>(json, "message");
}

}  // namespace pax
