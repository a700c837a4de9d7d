#pragma once

// Saved access to a folder or file, standing in for a security-scoped
// bookmark: the path, the device and inode it had, and the identity of the
// volume that held it (UUID and label from /dev/disk/by-uuid and by-label, the
// mount point from /proc/self/mountinfo). Resolving finds the item again when
// it was renamed on its volume or its drive is mounted elsewhere, and reports
// it as stale so the caller can store fresh data. A drive that is not mounted
// is never mistaken for the empty mount-point folder it leaves behind.

#include "Database/Blob.h"
#include "Platform/MountedVolumes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace pax {

struct Bookmark {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // Creation time in nanoseconds where the file system keeps one: tells a new
    // folder that reused a deleted folder's inode from the saved one.
    std::optional<std::int64_t> birthTime;
    std::optional<std::string> volumeUUID;
    std::optional<std::string> volumeName;
    // Where the volume was mounted when the bookmark was made.
    std::string mountPoint;
    // False for data saved without a security scope (older saved locations);
    // such data resolves only with the fallback of the bookmark store.
    bool scoped = true;

    Blob encode() const;
    // Nothing when the bytes are not bookmark data.
    static std::optional<Bookmark> decode(std::span<const std::uint8_t> bytes);
};

// Creation time of a path (statx), when the file system records one.
std::optional<std::int64_t> birthTimeOf(const std::string& path);

// The volume whose mount holds `path` (longest mount point with the path's
// device), with its UUID and label; nothing when the path does not exist.
std::optional<MountedVolume> volumeHolding(const std::string& path);
// False for file systems that number inodes as files are looked up rather than
// from what is on disk (FAT and its kin): a number seen earlier, even on the
// same mount, can later belong to another file.
bool keepsInodeNumbers(const std::string& fileSystemType);
// The block device of a mounted volume with this UUID.
std::optional<std::uint64_t> deviceWithVolumeUUID(const std::string& uuid,
                                                  const std::string& mountInfoPath = "/proc/self/mountinfo");

}  // namespace pax
