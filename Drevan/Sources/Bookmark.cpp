#include "Sources/Bookmark.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <blkid/blkid.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <fstream>
#include <sstream>
#include <string_view>

namespace pax {

namespace {

constexpr const char* kKind = "paxellon-bookmark";

QString encodeBytes(const std::string& text) {
    return QString::fromLatin1(QByteArray(text.data(), qsizetype(text.size())).toBase64());
}

std::string decodeBytes(const QJsonValue& value) {
    const QByteArray bytes = QByteArray::fromBase64(value.toString().toLatin1());
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// mountinfo escapes space, tab, newline and backslash as \ooo.
std::string unescapeMountField(const std::string& field) {
    std::string result;
    result.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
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

std::optional<std::string> linkNameForDevice(const char* folder, std::uint64_t device) {
    DIR* directory = ::opendir(folder);
    if (!directory) return std::nullopt;
    std::optional<std::string> found;
    while (const dirent* item = ::readdir(directory)) {
        if (item->d_name[0] == '.') continue;
        struct stat values;
        const std::string path = std::string(folder) + "/" + item->d_name;
        if (::stat(path.c_str(), &values) == 0 && S_ISBLK(values.st_mode) && values.st_rdev == device) {
            found = item->d_name;
            break;
        }
    }
    ::closedir(directory);
    return found;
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
    if (name.empty() || name.find("..") != std::string::npos) return std::nullopt;
    const std::string node = "/dev/" + name;
    struct stat values;
    if (::stat(node.c_str(), &values) != 0 || !S_ISBLK(values.st_mode) || values.st_rdev != device)
        return std::nullopt;
    blkid_probe probe = blkid_new_probe_from_filename(node.c_str());
    if (!probe) return std::nullopt;
    blkid_probe_enable_superblocks(probe, 1);
    blkid_probe_set_superblocks_flags(probe, BLKID_SUBLKS_UUID | BLKID_SUBLKS_LABEL);
    std::optional<std::string> value;
    const char* data = nullptr;
    std::size_t size = 0;
    if (blkid_do_safeprobe(probe) == 0 && blkid_probe_lookup_value(probe, tag, &data, &size) == 0 && data &&
        *data)
        value = std::string(data);
    blkid_free_probe(probe);
    return value;
}

}  // namespace

Blob Bookmark::encode() const {
    QJsonObject object;
    object["kind"] = kKind;
    object["version"] = 1;
    object["path"] = encodeBytes(path);
    object["device"] = QString::number(device);
    object["inode"] = QString::number(inode);
    if (birthTime) object["birthTime"] = QString::number(*birthTime);
    if (volumeUUID) object["volumeUUID"] = QString::fromStdString(*volumeUUID);
    if (volumeName) object["volumeName"] = encodeBytes(*volumeName);
    object["mountPoint"] = encodeBytes(mountPoint);
    object["scoped"] = scoped;
    const QByteArray json = QJsonDocument(object).toJson(QJsonDocument::Compact);
    return Blob(json.begin(), json.end());
}

std::optional<Bookmark> Bookmark::decode(std::span<const std::uint8_t> bytes) {
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(
        QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size())), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    if (object["kind"].toString() != kKind || object["version"].toInt() != 1) return std::nullopt;
    Bookmark bookmark;
    bookmark.path = decodeBytes(object["path"]);
    bool deviceOk = false, inodeOk = false;
    bookmark.device = object["device"].toString().toULongLong(&deviceOk);
    bookmark.inode = object["inode"].toString().toULongLong(&inodeOk);
    if (bookmark.path.empty() || bookmark.path.front() != '/' || !deviceOk || !inodeOk) return std::nullopt;
    if (object.contains("birthTime")) bookmark.birthTime = object["birthTime"].toString().toLongLong();
    if (object.contains("volumeUUID")) bookmark.volumeUUID = object["volumeUUID"].toString().toStdString();
    if (object.contains("volumeName")) bookmark.volumeName = decodeBytes(object["volumeName"]);
    bookmark.mountPoint = decodeBytes(object["mountPoint"]);
    bookmark.scoped = object["scoped"].toBool(true);
    return bookmark;
}

std::optional<std::int64_t> birthTimeOf(const std::string& path) {
    struct statx values;
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &values) != 0 || !(values.stx_mask & STATX_BTIME))
        return std::nullopt;
    return std::int64_t(values.stx_btime.tv_sec) * 1'000'000'000 + values.stx_btime.tv_nsec;
}

std::vector<MountedVolume> mountedVolumes(const std::string& mountInfoPath) {
    std::vector<MountedVolume> volumes;
    std::ifstream file(mountInfoPath);
    std::string line;
    while (std::getline(file, line)) {
        std::istringstream fields(line);
        std::string id, parent, majorMinor, root, mountPoint;
        if (!(fields >> id >> parent >> majorMinor >> root >> mountPoint)) continue;
        std::string field, fsType, source;
        while (fields >> field && field != "-") {
        }
        fields >> fsType >> source;
        const auto colon = majorMinor.find(':');
        if (colon == std::string::npos) continue;
        MountedVolume volume;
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

std::optional<std::string> volumeUUIDOfDevice(std::uint64_t device) {
    if (auto name = linkNameForDevice("/dev/disk/by-uuid", device)) return name;
    return probedTag(device, "UUID");
}

std::optional<std::string> volumeLabelOfDevice(std::uint64_t device) {
    if (auto name = linkNameForDevice("/dev/disk/by-label", device)) return unescapeUdevName(*name);
    return probedTag(device, "LABEL");
}

bool keepsInodeNumbers(const std::string& fileSystemType) {
    static constexpr std::string_view kNumberedOnLookup[] = {"vfat", "msdos", "umsdos", "exfat",
                                                             "fuse.fusefat"};
    for (const auto type : kNumberedOnLookup)
        if (fileSystemType == type) return false;
    return true;
}

std::optional<std::uint64_t> deviceWithVolumeUUID(const std::string& uuid, const std::string& mountInfoPath) {
    if (uuid.empty() || uuid.find('/') != std::string::npos) return std::nullopt;
    struct stat node;
    const std::string link = "/dev/disk/by-uuid/" + uuid;
    if (::stat(link.c_str(), &node) == 0 && S_ISBLK(node.st_mode)) return node.st_rdev;
    for (const auto& volume : mountedVolumes(mountInfoPath))
        if (::major(volume.device) != 0 && volumeUUIDOfDevice(volume.device) == uuid) return volume.device;
    return std::nullopt;
}

std::optional<MountedVolume> volumeHolding(const std::string& path) {
    struct stat values;
    if (::stat(path.c_str(), &values) != 0) return std::nullopt;
    char resolved[PATH_MAX];
    const std::string real = ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
    std::optional<MountedVolume> best;
    for (auto& volume : mountedVolumes()) {
        if (volume.device != values.st_dev) continue;
        const auto& point = volume.mountPoint;
        const bool contains = point == "/" || real == point ||
                              (real.size() > point.size() && real.compare(0, point.size(), point) == 0 &&
                               real[point.size()] == '/');
        if (!contains) continue;
        if (!best || point.size() > best->mountPoint.size()) best = std::move(volume);
    }
    if (best) {
        best->uuid = volumeUUIDOfDevice(best->device);
        best->label = volumeLabelOfDevice(best->device);
    }
    return best;
}

}  // namespace pax
