#pragma once

// Saved access to a folder or file, standing in for a security-scoped
// bookmark: the path, the device and inode it had, and the identity of the
// volume that held it (UUID and label from /dev/disk/by-uuid and by-label, the
// mount point from /proc/self/mountinfo). Resolving finds the item again when
// it was renamed on its volume or its drive is mounted elsewhere, and reports
// it as stale so the caller can store fresh data. A drive that is not mounted
// is never mistaken for the empty mount-point folder it leaves behind.

#include "Database/Blob.h"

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

// The mounted volume that holds a path.
struct MountedVolume {
    std::string mountPoint;
    std::uint64_t device = 0;
    std::string source;
    // As mountinfo shows it: "ext4", "nfs4", "cifs", "fuse.sshfs", …
    std::string fileSystemType;
    std::optional<std::string> uuid;
    std::optional<std::string> label;
};

// Creation time of a path (statx), when the file system records one.
std::optional<std::int64_t> birthTimeOf(const std::string& path);

// Lists the mounts of this process (from /proc/self/mountinfo, or the file
// given for tests).
std::vector<MountedVolume> mountedVolumes(const std::string& mountInfoPath = "/proc/self/mountinfo");
// The volume whose mount holds `path` (longest mount point with the path's device).
std::optional<MountedVolume> volumeHolding(const std::string& path);
// UUID and label of a block device number, from /dev/disk/by-uuid and by-label,
// or from the device's superblock while udev has not written those yet.
std::optional<std::string> volumeUUIDOfDevice(std::uint64_t device);
std::optional<std::string> volumeLabelOfDevice(std::uint64_t device);
// False for file systems that number inodes as files are looked up rather than
// from what is on disk (FAT and its kin): a number seen earlier, even on the
// same mount, can later belong to another file.
bool keepsInodeNumbers(const std::string& fileSystemType);
// The block device of a mounted volume with this UUID.
std::optional<std::uint64_t> deviceWithVolumeUUID(const std::string& uuid,
                                                  const std::string& mountInfoPath = "/proc/self/mountinfo");

}  // namespace pax
