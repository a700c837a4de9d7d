#pragma once

// The mounts of this process as /proc/self/mountinfo lists them, the one that
// holds a path, and the words a user knows that volume by. Plain C++ without
// Qt: the error base names the volume of a full disk with it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pax {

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

// Lists the mounts of this process (from /proc/self/mountinfo, or the file
// given for tests).
std::vector<MountedVolume> mountedVolumes(const std::string& mountInfoPath = "/proc/self/mountinfo");
// The mount that holds `path` (longest mount point with the path's device), its
// uuid and label not looked up; a path that does not exist yet is looked for
// through its nearest existing parent.
std::optional<MountedVolume> mountHoldingPath(const std::string& path);
// The name of the link to a block device in a folder of /dev/disk (by-uuid,
// by-label), udev's escapes undone.
std::optional<std::string> diskLinkNameForDevice(const char* folder, std::uint64_t device);
// UUID and label of a block device number, from /dev/disk/by-uuid and by-label,
// or from the device's superblock while udev has not written those yet (or
// where no udev runs).
std::optional<std::string> volumeUUIDOfDevice(std::uint64_t device);
std::optional<std::string> volumeLabelOfDevice(std::uint64_t device);

// How a message names the volume that holds `path`: "the disk “Photos”" after
// its label, else "the disk mounted at /srv/photos"; "the disk" when the
// volume cannot be found.
std::string diskNameHolding(const std::string& path);
// The sentence of a write that found no room: "The disk “Photos” is full. Free
// up space on it and try again."
std::string diskFullMessage(const std::string& path);

}  // namespace pax
