/*
 * Reads the mount table and finds the volume behind a path, then words that volume for messages. A
 * path is reduced to an existing, resolved ancestor, whose device number and prefix select the
 * mount. That device number then leads to a UUID or label, first through udev's links and then
 * through the superblock. Nothing is cached, so each call sees the mounts as they are at that
 * moment.
 */
#include "Platform/MountedVolumes.h"

#include <blkid/blkid.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace pax {

namespace {

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string unescapeMountField(const std::string& field) {
    std::string result;
    result.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        // A full escape needs three characters after the backslash; anything shorter or not octal
        // is copied as it stands. "My\040Disk" becomes "My Disk".
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string octal = field.substr(i + 1, 3);
            if (octal.size() == 3 && octal.find_first_not_of("01234567") == std::string::npos) {
                result.push_back(static_cast<char>(std::stoi(octal, nullptr, 8)));
                i += 3;
                continue;
            }
        }
        result.push_back(field[i]);
    }
    return result;
}

// udev writes names of by-label links with \xHH escapes.
std::string unescapeUdevName(const std::string& name) {
    std::string result;
    for (std::size_t i = 0; i < name.size(); ++i) {
        // Needs the x and two hex digits after the backslash, so "\x20" becomes a space and a
        // cut-off escape stays literal.
        if (name[i] == '\\' && i + 3 < name.size() && name[i + 1] == 'x') {
            const std::string hex = name.substr(i + 2, 2);
            if (hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
                result.push_back(static_cast<char>(std::stoi(hex, nullptr, 16)));
                i += 3;
                continue;
            }
        }
        result.push_back(name[i]);
    }
    return result;
}

// udev writes /dev/disk/by-uuid and by-label a moment after a device appears,
// so a drive mounted within that moment (a loop device made by mount itself)
// has no links yet: its own superblock answers then.
std::optional<std::string> probedTag(std::uint64_t device, const char* tag) {
    std::ifstream uevent("/sys/dev/block/" + std::to_string(::major(device)) + ":" +
                         std::to_string(::minor(device)) + "/uevent");
    std::string line, name;
    while (std::getline(uevent, line))
        if (line.starts_with("DEVNAME=")) name = line.substr(8);
    // The name becomes part of a path under /dev, so one that could climb out of that folder is
    // refused.
    if (name.empty() || name.find("..") != std::string::npos) return std::nullopt;
    const std::string node = "/dev/" + name;
    struct stat values;
    // The node is found by name, so its device number is compared to make sure that it is the
    // device asked for.
    if (::stat(node.c_str(), &values) != 0 || !S_ISBLK(values.st_mode) || values.st_rdev != device)
        return std::nullopt;
    blkid_probe probe = blkid_new_probe_from_filename(node.c_str());
    if (!probe) return std::nullopt;
    blkid_probe_enable_superblocks(probe, 1);
    // Limits the superblock probe to the two values that callers ask for.
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID | BLKID_SUBLKS_LABEL);
    std::optional<std::string> value;
    const char* data = nullptr;
    std::size_t size = 0;
    // The safe probe returns 0 only for one clear match; no match or conflicting signatures leave
    // the value empty.
    if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, tag, &data, &size) == 0 && data &&
        *data)
        value = std::string(data);
    blkid_free_probe(probe);
    return value;
}

}  // namespace

std::vector<MountedVolume> mountedVolumes(const std::string& mountInfoPath) {
    std::vector<MountedVolume> volumes;
    std::ifstream file(mountInfoPath);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string id, parent, majorMinor, root, mountPoint;
        if (!(fields >> id >> parent >> majorMinor >> root >> mountPoint)) continue;
        std::string field, fsType, source;
        // The number of optional fields before the lone "-" varies, so the type and source are
        // found by that mark and not by position.
        while (fields >> field && field != "-") {
        }
        fields >> fsType >> source;
        const auto colon = majorMinor.find(':');
        if (colon == std::string::npos) continue;
        MountedVolume volume;
        // stoul throws on text that is not a number; such a line is skipped and the rest are still
        // read.
        try {
            volume.device =
                ::makedev(std::stoul(majorMinor.substr(0, colon)), std::stoul(majorMinor.substr(colon + 1)));
        } catch (...) {
            continue;
        }
        volume.mountPoint = unescapeMountField(mountPoint);
        volume.source = unescapeMountField(source);
        volume.fileSystemType = fsType;
        volumes.push_back(std::move(volume));
    }
    return volumes;
}

std::optional<MountedVolume> mountHoldingPath(const std::string& path) {
    if (path.empty()) return std::nullopt;
    // A file about to be written may not exist yet: its folder's volume holds it.
    std::string existing = path;
    struct stat values;
    // Drops one trailing component per round: for a missing /srv/photos/new/a.jpg it tries
    // /srv/photos/new, then /srv/photos. `values` ends up describing the ancestor that exists. A
    // relative path with no slash left gives no result.
    while (::stat(existing.c_str(), &values) != 0) {
        const auto slash = existing.find_last_of('/');
        if (slash == std::string::npos) return std::nullopt;
        existing = slash == 0 ? "/" : existing.substr(0, slash);
    }
    char resolved[PATH_MAX];
    // Mount points are listed without symlinks, so the path must be resolved before the two are
    // compared as text.
    const std::string real = ::realpath(existing.c_str(), resolved) ? std::string(resolved) : existing;
    std::optional<MountedVolume> best;
    for (auto& volume : mountedVolumes()) {
        if (volume.device != values.st_dev) continue;
        const auto& point = volume.mountPoint;
        // The character after the prefix must be a slash, or /srv/photos2 would count as lying in
        // /srv/photos.
        const bool contains = point == "/" || real == point ||
                              (real.size() > point.size() && real.compare(0, point.size(), point) == 0 &&
                               real[point.size()] == '/');
        if (!contains) continue;
        // The longest match is the innermost mount. Among equally long ones the first listed
        // stays.
        if (!best || point.size() > best->mountPoint.size()) best = std::move(volume);
    }
    return best;
}

std::optional<std::string> diskLinkNameForDevice(const char* folder, std::uint64_t device) {
    DIR* directory = ::opendir(folder);
    if (!directory) return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* item = ::readdir(directory)) {
        if (item->d_name[0] == '.') continue;
        struct stat values;
        const std::string path = std::string(folder) + "/" + item->d_name;
        // stat follows the link, so this compares the device node it points to and not the link
        // itself.
        if (::stat(path.c_str(), &values) == 0 && S_ISBLK(values.st_mode) && values.st_rdev == device) {
            found = unescapeUdevName(item->d_name);
            break;
        }
    }
    ::closedir(directory);
    return found;
}

std::optional<std::string> volumeUUIDOfDevice(std::uint64_t device) {
    if (auto name = diskLinkNameForDevice("/dev/disk/by-uuid", device)) return name;
    return probedTag(device, "UUID");
}

std::optional<std::string> volumeLabelOfDevice(std::uint64_t device) {
    if (auto name = diskLinkNameForDevice("/dev/disk/by-label", device)) return name;
    return probedTag(device, "LABEL");
}

std::string diskNameHolding(const std::string& path) {
    const auto volume = mountHoldingPath(path);
    if (!volume) return "the disk";
    // Only block devices have labels: a tmpfs or a network share goes by its mount point.
    if (::major(volume->device) != 0)
        if (const auto label = volumeLabelOfDevice(volume->device); label && !label->empty())
            return "the disk \u201C" + *label + "\u201D";
    return "the disk mounted at " + volume->mountPoint;
}

std::string diskFullMessage(const std::string& path) {
    std::string name = diskNameHolding(path);
    // Each name diskNameHolding returns starts with "the", so it is never empty and this makes it
    // the start of a sentence.
    name.front() = 'T';
    return name + " is full. Free up space on it and try again.";
}

}  // namespace pax
