#pragma once

// The per-archive stack bookkeeping kept in table `setting`: key prefixes and
// the error of its cached duplicate total.

#include "Platform/Error.h"

#include <cstdint>
#include <string>

namespace pax {

namespace StackSettingKey {
inline constexpr const char* pendingIDs = "stackPendingIDs-";
inline constexpr const char* groupingFingerprint = "stackGroupingFingerprint-";
inline constexpr const char* burstReady = "stackBurstReady-";
inline constexpr const char* duplicateTotal = "stackDuplicateTotal-";

inline std::string forArchive(const char* prefix, std::int64_t archiveId) {
    return prefix + std::to_string(archiveId);
}
}  // namespace StackSettingKey

class DuplicateTotalError : public Error {
public:
    enum class Kind { invalidTotal, missingDataVersion };
    explicit DuplicateTotalError(Kind kind);
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

}  // namespace pax
