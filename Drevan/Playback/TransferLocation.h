#pragma once

// A local folder that receives transferred media (the client's transfer
// folder, the video cache's folder) and its housekeeping: making it, the free
// space of its volume, and a sweep of abandoned and excess files. Plain
// synchronous file work that absorbs every failure: run it off the main thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace pax {

struct TransferLocation {
    // Files older than this go in the sweep's first pass.
    static constexpr std::chrono::seconds ageLimit{604'800};
    // After it, the oldest files go while the rest together pass this.
    static constexpr std::int64_t sizeBudget = 2'000'000'000;
    // The extended attribute that tells backup tools to leave the folder out.
    static constexpr const char* backupAttribute = "user.xdg.robots.backup";

    std::filesystem::path root;

    // Creates the root with its parents and marks it as one that backups skip;
    // failures are ignored.
    void prepareDirectory() const;
    // Free bytes of the volume the root is (or will be) on, read at the nearest
    // existing folder at or above it; none when that cannot be read.
    std::optional<std::int64_t> availableCapacity() const;
    // Deletes the regular files last modified more than ageLimit before `now`,
    // then the oldest ones while the others pass sizeBudget. Hidden files and
    // folders are left alone, links are never followed, folders stay. Returns
    // the bytes deleted.
    std::int64_t sweep(std::chrono::system_clock::time_point now) const;
};

}  // namespace pax
