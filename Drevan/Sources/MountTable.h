#pragma once

// Which mount holds a path, and whether its file system lives across the
// network, from the mount list of /proc/self/mountinfo (mountedVolumes()).
// Pure string work: nothing here touches the file system, so a dead network
// share cannot hang it.

#include "Sources/Bookmark.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pax {

// NFS, SMB/CIFS, SSHFS, 9P, AFS, Ceph, GlusterFS, WebDAV and the like.
bool isNetworkFileSystemType(std::string_view type);

// The mount with the longest mount point that holds the absolute path (the
// first on a tie); nothing for a relative path or an empty list.
std::optional<MountedVolume> mountHolding(const std::vector<MountedVolume>& mounts, std::string_view path);

// The path lies on a mount whose file system is not a network one.
bool isOnLocalVolume(const std::vector<MountedVolume>& mounts, std::string_view path);

// The path lies below one of the folders where drives are mounted
// (/media/, /run/media/, /mnt/).
bool isInDriveMountFolder(std::string_view path);

// The name a volume goes by: its label; without one, the name of its mount
// point in a drive mount folder (desktops name that folder after the drive).
// Nothing for other unlabelled volumes: "/" or "home" names no drive.
std::optional<std::string> volumeDisplayName(const std::optional<std::string>& label,
                                             std::string_view mountPoint);

}  // namespace pax
