#pragma once

// This computer as peers see it: a short description (model family and chip,
// joined by " · ") used as the host's name when the user set none, and the
// video and audio codecs it decodes, probed once per process through FFmpeg.
// Stateless apart from that one probe; any thread.

#include "PaxellonKit/Core/MediaDescription.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pax {

// Where the system facts are read; tests point them elsewhere.
struct SystemFacts {
    std::string dmiFolder = "/sys/class/dmi/id";
    std::string cpuinfoPath = "/proc/cpuinfo";
    // Empty: the host name of the running system.
    std::optional<std::string> hostName;
};

// The family of the model table for a DMI product name that names an Apple
// computer ("MacBookPro18,3" → "MacBook Pro"), else the DMI product family
// or product name unless it is a maker's placeholder; none when nothing is
// left.
std::optional<std::string> macModelFamily(const SystemFacts& facts = {});
// The processor's brand from the first "model name" of cpuinfo: "Apple …"
// unchanged, an Intel brand as "Intel Core i9" (or "Intel"), any other with
// "(R)" and "(TM)" removed.
std::optional<std::string> macChipName(const SystemFacts& facts = {});
// The family and chip joined by " · "; the host name when neither is known,
// "Linux" when that is empty too. Reads the facts again on every call.
std::string macDeviceDescription(const SystemFacts& facts = {});

// The chip text for a brand string; exposed for the table of brands.
std::optional<std::string> chipNameForBrand(std::string_view brand);
// The family for a DMI product name that follows Apple's model naming.
std::optional<std::string> familyForModel(std::string_view model);

// The 32-bit code of a text's UTF-8 bytes, most significant first.
std::uint32_t fourCharCode(std::string_view text);

// The codecs FFmpeg decodes here, by codec id, plus "h264", "hevc" and "pcm"
// and the native containers.
PlaybackCapabilities probePlaybackCapabilities();
// The probe's result, worked out on the first read and kept for the process.
const PlaybackCapabilities& localPlaybackCapabilities();

}  // namespace pax
