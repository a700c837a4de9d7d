/*
 * Bounds, serialises and hashes a library's filters. isValid measures the JSON that toJSON builds,
 * after restating the dates, so a field added to toJSON counts towards the size limit by itself.
 * The hash must agree with the defaulted operator==: filters that compare equal have to hash
 * alike, which is why sets and dates have helpers of their own. fromJSON does not apply the
 * limits, so a caller runs isValid on what it read.
 */
#include "PaxellonKit/Core/LibraryFilters.h"

#include "PaxellonKit/Core/RemoteJSONFields.h"

#include <cmath>

namespace pax {
namespace {

constexpr std::size_t kMaxEntries = 4096;
constexpr std::size_t kMaxEntryBytes = 512;
// The three lists share this bound, and for long entries it bites before the count does: 96
// entries of 512 bytes are already 49,152 bytes without quotes or commas.
constexpr std::size_t kMaxFilterBytes = 49152;

bool listWithinLimits(const std::optional<std::set<std::string>>& list) {
    if (!list) return true;
    if (list->size() > kMaxEntries) return false;
    for (const auto& entry : *list)
        if (entry.size() > kMaxEntryBytes) return false;
    return true;
}

// The result depends on the seed so far, so hashValue's order of calls is part of the hash.
void mix(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

void mixSet(std::size_t& seed, const std::optional<std::set<std::string>>& set) {
    // Tells an absent set from an empty one, which differ in meaning and in comparison.
    mix(seed, set ? 1 : 0);
    if (!set) return;
    std::size_t combined = 0;  // a sum does not depend on the order of the members
    for (const auto& member : *set) combined += std::hash<std::string>{}(member);
    mix(seed, combined);
}

void mixDate(std::size_t& seed, const std::optional<RemoteDate>& date) {
    mix(seed, date ? 1 : 0);
    if (!date) return;
    const double seconds = remoteSeconds(*date);
    // -0.0 equals 0.0, so both are hashed as 0.0.
    mix(seed, std::hash<double>{}(seconds == 0 ? 0.0 : seconds));
}

}  // namespace

const LibraryFiltersDTO& LibraryFiltersDTO::empty() {
    static const LibraryFiltersDTO value{};
    return value;
}

bool LibraryFiltersDTO::isValid() const {
    if (!listWithinLimits(extensions) || !listWithinLimits(cameras) || !listWithinLimits(lenses))
        return false;
    // The size bound counts the compact JSON with dates from 2001.
    nlohmann::json json;
    toJSON(json, *this);
    // Replaces the dates toJSON wrote, in this measuring copy only; toJSON's own output keeps its
    // form.
    if (capturedAfter) json["capturedAfter"] = remoteSeconds(*capturedAfter) - kSecondsFrom1970To2001;
    if (capturedBefore) json["capturedBefore"] = remoteSeconds(*capturedBefore) - kSecondsFrom1970To2001;
    try {
        if (writeJSON(json).size() > kMaxFilterBytes) return false;
    } catch (const RemoteJSONError&) {
        return false;
    }
    if (capturedAfter && !std::isfinite(remoteSeconds(*capturedAfter))) return false;
    if (capturedBefore && !std::isfinite(remoteSeconds(*capturedBefore))) return false;
    return true;
}

bool LibraryFiltersDTO::isActive() const {
    // mediaType has no absent state, so the value all stands for no choice.
    return extensions || cameras || lenses || capturedAfter || capturedBefore ||
           mediaType != MediaFilterDTO::all;
}

void toJSON(nlohmann::json& json, const LibraryFiltersDTO& filters) {
    using namespace jsonfield;
    json = Value::object();
    put(json, "extensions", filters.extensions);
    put(json, "cameras", filters.cameras);
    put(json, "lenses", filters.lenses);
    put(json, "capturedAfter", filters.capturedAfter);
    put(json, "capturedBefore", filters.capturedBefore);
    put(json, "mediaType", filters.mediaType);
    put(json, "includePhotosLibrary", filters.includePhotosLibrary);
}

void fromJSON(const nlohmann::json& json, LibraryFiltersDTO& filters) {
    using namespace jsonfield;
    object(json);
    filters.extensions = optional<std::set<std::string>>(json, "extensions");
    filters.cameras = optional<std::set<std::string>>(json, "cameras");
    filters.lenses = optional<std::set<std::string>>(json, "lenses");
    filters.capturedAfter = optional<RemoteDate>(json, "capturedAfter");
    filters.capturedBefore = optional<RemoteDate>(json, "capturedBefore");
    filters.mediaType = required<MediaFilterDTO>(json, "mediaType");
    filters.includePhotosLibrary = optional<bool>(json, "includePhotosLibrary");
}

std::size_t hashValue(const LibraryFiltersDTO& filters) {
    std::size_t seed = 0;
    mixSet(seed, filters.extensions);
    mixSet(seed, filters.cameras);
    mixSet(seed, filters.lenses);
    mixDate(seed, filters.capturedAfter);
    mixDate(seed, filters.capturedBefore);
    mix(seed, std::hash<std::string_view>{}(caseName(filters.mediaType)));
    // Three states: absent mixes 0, false mixes 1 then 0, true mixes 1 then 1.
    mix(seed, filters.includePhotosLibrary ? 1 : 0);
    if (filters.includePhotosLibrary) mix(seed, *filters.includePhotosLibrary ? 1 : 0);
    return seed;
}

}  // namespace pax
