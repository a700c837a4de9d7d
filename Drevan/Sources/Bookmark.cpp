/*
 * Converts a bookmark to compact JSON bytes and back, and gathers from Linux the facts that
 * identify a file or volume: creation time, mount, UUID and label. Decoding checks the kind,
 * version, path and file numbers before it returns a bookmark, while the volume fields may be
 * absent. The lookups report failure as an empty optional instead of throwing an error of their
 * own.
 */
#include "Sources/Bookmark.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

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

// Linux paths are plain bytes and need not be valid UTF-8, which JSON strings require; Base64
// brings them back byte for byte.
QString encodeBytes(const std::string& text) {
    return QString::fromLatin1(QByteArray(text.data(), qsizetype(text.size())).toBase64());
}

std::string decodeBytes(const QJsonValue& value) {
    const QByteArray bytes = QByteArray::fromBase64(value.toString().toLatin1());
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

}  // namespace

Blob Bookmark::encode() const {
    QJsonObject object;
    object["kind"] = kKind;
    object["version"] = 1;
    object["path"] = encodeBytes(path);
    // Written as text because a JSON number read as a double loses exactness above 2^53:
    // 9007199254740993 would come back as 9007199254740992.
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
    // A missing version reads as 0 and is refused like an unknown one.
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
    // Data without this field counts as scoped.
    bookmark.scoped = object["scoped"].toBool(true);
    return bookmark;
}

std::optional<std::int64_t> birthTimeOf(const std::string& path) {
    struct statx values;
    // The call can succeed on a file system that keeps no creation time; only the returned mask
    // tells whether the field was filled.
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &values) != 0 || !(values.stx_mask & STATX_BTIME))
        return std::nullopt;
    // Seconds and remainder become one count: 5 s and 20 ns give 5000000020.
    return std::int64_t(values.stx_btime.tv_sec) * 1'000'000'000 + values.stx_btime.tv_nsec;
}

bool keepsInodeNumbers(const std::string& fileSystemType) {
    static constexpr std::string_view kNumberedOnLookup[] = {"vfat", "msdos", "umsdos", "exfat",
                                                             "fuse.fusefat"};
    for (const auto type : kNumberedOnLookup)
        if (fileSystemType == type) return false;
    return true;
}

std::optional<std::uint64_t> deviceWithVolumeUUID(const std::string& uuid, const std::string& mountInfoPath) {
    // The UUID becomes a single path component below: an empty one would name the directory
    // itself, and a slash would lead to another path.
    if (uuid.empty() || uuid.find('/') != std::string::npos) return std::nullopt;
    struct stat node;
    const std::string link = "/dev/disk/by-uuid/" + uuid;
    // Following the link reaches the device node, whose st_rdev is the disk it stands for; st_dev
    // would be the file system holding /dev.
    if (::stat(link.c_str(), &node) == 0 && S_ISBLK(node.st_mode)) return node.st_rdev;
    // Without a usable link, the mounted volumes are searched. Major number 0 marks mounts with no
    // block device behind them, such as tmpfs.
    for (const auto& volume : mountedVolumes(mountInfoPath))
        if (::major(volume.device) != 0 && volumeUUIDOfDevice(volume.device) == uuid) return volume.device;
    return std::nullopt;
}

std::optional<MountedVolume> volumeHolding(const std::string& path) {
    struct stat values;
    if (::stat(path.c_str(), &values) != 0) return std::nullopt;
    auto best = mountHoldingPath(path);
    if (best) {
        best->uuid = volumeUUIDOfDevice(best->device);
        best->label = volumeLabelOfDevice(best->device);
    }
    return best;
}

}  // namespace pax
