#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Per-archive keys of the setting table, built in one place for every area.
namespace pax::SettingKey {

inline constexpr std::string_view stacksDirtyPrefix = "stacksDirty-";

// "1" while the archive's stacks must be regrouped.
inline std::string stacksDirty(std::int64_t archiveId) {
    return std::string(stacksDirtyPrefix) + std::to_string(archiveId);
}

// The first text past every stacksDirty key, for a range scan of the prefix.
inline std::string stacksDirtyUpperBound() {
    std::string bound(stacksDirtyPrefix);
    ++bound.back();
    return bound;
}

// "1" once a whole-archive walk finished; a folder walk leaves it alone.
inline std::string discoveryComplete(std::int64_t archiveId) {
    return "discoveryComplete-" + std::to_string(archiveId);
}

}  // namespace pax::SettingKey
