/*
 * Answers questions about paths by comparing strings with a mount list the caller supplies.
 * mountHolding picks the mount, isOnLocalVolume then judges its type, and volumeDisplayName falls
 * back on the mount point when there is no label.
 */
#include "Sources/MountTable.h"

#include <array>

namespace pax {

bool isNetworkFileSystemType(std::string_view type) {
    static constexpr std::array<std::string_view, 21> network = {
        "nfs",        "nfs4",  "cifs",        "smb",   "smb2",        "smb3",           "smbfs",
        "ncpfs",      "9p",    "afs",         "coda",  "ceph",        "glusterfs",      "lustre",
        "fuse.sshfs", "sshfs", "fuse.rclone", "davfs", "fuse.davfs2", "fuse.glusterfs", "fuse.s3fs"};
    for (const auto name : network)
        if (type == name) return true;
    return false;
}

std::optional<MountedVolume> mountHolding(const std::vector<MountedVolume>& mounts, std::string_view path) {
    if (path.empty() || path.front() != '/') return std::nullopt;
    const MountedVolume* best = nullptr;
    for (const auto& mount : mounts) {
        const std::string_view point = mount.mountPoint;
        // The character after the mount point must be a slash, so "/media/a" holds "/media/a/x"
        // but not "/media/ab". The root is tested apart because "/" already ends in that slash.
        const bool holds = point == "/" || path == point ||
                           (path.size() > point.size() && path.substr(0, point.size()) == point &&
                            path[point.size()] == '/');
        if (holds && (!best || point.size() > best->mountPoint.size())) best = &mount;
    }
    if (!best) return std::nullopt;
    return *best;
}

bool isOnLocalVolume(const std::vector<MountedVolume>& mounts, std::string_view path) {
    const auto mount = mountHolding(mounts, path);
    // A path that no mount holds, including a relative one, counts as not local.
    return mount && !isNetworkFileSystemType(mount->fileSystemType);
}

bool isInDriveMountFolder(std::string_view path) {
    // The folder itself does not count: "/mnt/" is false, "/mnt/disk" is true.
    for (const std::string_view prefix : {"/media/", "/run/media/", "/mnt/"})
        if (path.size() > prefix.size() && path.substr(0, prefix.size()) == prefix) return true;
    return false;
}

std::optional<std::string> volumeDisplayName(const std::optional<std::string>& label,
                                             std::string_view mountPoint) {
    if (label && !label->empty()) return label;
    if (!isInDriveMountFolder(mountPoint)) return std::nullopt;
    while (mountPoint.size() > 1 && mountPoint.back() == '/') mountPoint.remove_suffix(1);
    // "/media/user/Disk/" has lost its trailing slash by now and yields "Disk".
    const auto slash = mountPoint.rfind('/');
    std::string name(mountPoint.substr(slash + 1));
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace pax
