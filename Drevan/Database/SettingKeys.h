#pragma once

#include <cstdint>
#include <string>

// Per-archive keys of the setting table, built in one place for every area.
namespace pax::SettingKey {

// "1" while the archive's stacks must be regrouped.
inline std::string stacksDirty(std::int64_t archiveId) {
    return "stacksDirty-" + std::to_string(archiveId);
}

// "1" once a whole-archive walk finished; a folder walk leaves it alone.
inline std::string discoveryComplete(std::int64_t archiveId) {
    return "discoveryComplete-" + std::to_string(archiveId);
}

}  // namespace pax::SettingKey
