#pragma once

// How a client plays a host's video: directly, as a converted copy, or not at
// all. Containers and codecs are named in one canonical vocabulary on both ends.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace pax {

struct MediaDescriptionDTO {
    std::string container;
    std::optional<std::string> videoCodec;
    std::optional<std::string> videoFourCC;
    std::optional<std::string> audioCodec;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    bool probed = false;
    bool canConvert = false;
    std::optional<std::string> message;

    bool operator==(const MediaDescriptionDTO&) const = default;
    bool hasAudio() const { return audioCodec.has_value(); }
};

struct PlaybackCapabilities {
    std::set<std::string> containers;
    std::set<std::string> videoCodecs;
    std::set<std::string> audioCodecs;

    bool operator==(const PlaybackCapabilities&) const = default;

    static const std::set<std::string>& nativeContainers();
    bool canPlay(const MediaDescriptionDTO& description) const;
};

struct PlaybackRoute {
    enum class Case { unsupported, native, convert };
    Case which = Case::native;
    std::string message;  // for `unsupported` only

    static PlaybackRoute unsupported(std::string message) { return {Case::unsupported, std::move(message)}; }
    static PlaybackRoute native() { return {Case::native, {}}; }
    static PlaybackRoute convert() { return {Case::convert, {}}; }

    bool operator==(const PlaybackRoute& other) const {
        return which == other.which && (which != Case::unsupported || message == other.message);
    }
};

namespace MediaCodecNames {
std::string videoCodecName(std::string_view codecName, const std::optional<std::string>& fourCC,
                           const std::optional<std::string>& profile);
std::string audioCodecName(std::string_view fourCCOrName);
std::string probedAudioCodecName(std::string_view codecName);
std::string containerName(std::string_view fileExtension, const std::optional<std::string>& probedFormat);
// The canonical video codec a four-character code names, if any.
std::optional<std::string> videoCodecForFourCC(std::string_view fourCC);
}  // namespace MediaCodecNames

namespace PlaybackDecision {
PlaybackRoute route(const std::optional<MediaDescriptionDTO>& description, std::string_view fileExtension,
                    const PlaybackCapabilities& capabilities);
std::string cameraRawMessage(std::string_view fileExtension);
// For a probed file that neither plays nor converts and brings no message of its own.
inline constexpr std::string_view unplayableMessage =
    "This kind of video can't be played on this device. Save still gives you the original.";
}  // namespace PlaybackDecision

void toJSON(nlohmann::json& json, const MediaDescriptionDTO& value);
void fromJSON(const nlohmann::json& json, MediaDescriptionDTO& value);

}  // namespace pax
