#include "Sources/PhotosLibraryService.h"

#include "Platform/UserFile.h"

#include <QDateTime>
#include <QFile>
#include <QImageReader>
#include <QTimeZone>

#include <unistd.h>
#include <charconv>
#include <cstdlib>
#include <fstream>

namespace pax {

namespace {

// Row flags of the library: hidden and trashed items are not offered.
constexpr std::int64_t kHiddenFlag = 0x1;
constexpr std::int64_t kTrashFlag = 0x4;

std::optional<Date> secondsToDate(std::int64_t seconds) {
    if (seconds <= 0) return std::nullopt;
    return Date(std::chrono::seconds(seconds));
}

std::string displayName(const std::string& prefix, const std::optional<Date>& creation) {
    if (!creation) return prefix;
    // Local time of this machine, as the date appears to the user.
    const QDateTime local =
        QDateTime::fromMSecsSinceEpoch(creation->time_since_epoch().count()).toLocalTime();
    return prefix + " " + local.toString(QStringLiteral("yyyy-MM-dd HH.mm.ss")).toStdString();
}

}  // namespace

PhotosAuthorization photosAuthorizationFromStatus(int status) {
    switch (status) {
        case 0:
            return PhotosAuthorization::notDetermined;
        case 1:
            return PhotosAuthorization::restricted;
        case 2:
            return PhotosAuthorization::denied;
        case 3:
            return PhotosAuthorization::authorized;
        case 4:
            return PhotosAuthorization::limited;
        default:
            return PhotosAuthorization::denied;
    }
}

std::filesystem::path PhotosLibraryService::defaultLibraryPath() {
    std::filesystem::path base;
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        base = data;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".local/share";
    return base / "shotwell/data/photo.db";
}

PhotosLibraryService::PhotosLibraryService(std::filesystem::path libraryFile)
    : libraryFile_(std::move(libraryFile)) {}

PhotosLibraryService::~PhotosLibraryService() = default;

PhotosAuthorization PhotosLibraryService::authorizationStatus() const {
    std::error_code error;
    if (!std::filesystem::is_regular_file(libraryFile_, error)) return PhotosAuthorization::restricted;
    if (::access(libraryFile_.c_str(), R_OK) != 0) return PhotosAuthorization::denied;
    return PhotosAuthorization::authorized;
}

Connection* PhotosLibraryService::connection() {
    if (connection_) return connection_.get();
    if (!allowsPhotosScan(authorizationStatus())) return nullptr;
    try {
        ConnectionOptions options;
        options.readOnly = true;
        options.create = false;
        options.foreignKeys = false;
        options.busyTimeoutMilliseconds = 2000;
        connection_ = std::make_unique<Connection>(libraryFile_, options);
        // Not a library we can read (another format, a damaged file).
        if (!connection_->tableExists("PhotoTable")) connection_.reset();
    } catch (const Error&) {
        connection_.reset();
    }
    return connection_.get();
}

std::vector<PhotosAsset> PhotosLibraryService::fetchAssets(int mediaType, const std::string& fileExtension,
                                                           const std::string& namePrefix) {
    std::lock_guard guard(serial_);
    std::vector<PhotosAsset> assets;
    Connection* library = connection();
    if (!library) return assets;
    const bool video = mediaType == mediaTypeVideo;
    if (mediaType != mediaTypeImage && !video) return assets;
    if (video && !library->tableExists("VideoTable")) return assets;
    const std::string table = video ? "VideoTable" : "PhotoTable";
    try {
        const auto count = library->fetchOne<std::int64_t>("SELECT COUNT(*) FROM " + table).value_or(0);
        assets.reserve(std::size_t(std::max<std::int64_t>(count, 0)));
        Statement statement =
            library->prepare("SELECT id, width, height, exposure_time, timestamp FROM " + table +
                             " WHERE (COALESCE(flags, 0) & ?) = 0 ORDER BY COALESCE(exposure_time, 0), id");
        statement.bindAll(kHiddenFlag | kTrashFlag);
        while (statement.step()) {
            PhotosAsset asset;
            asset.localIdentifier = (video ? "video/" : "photo/") + std::to_string(statement.int64(0));
            asset.pixelWidth = statement.isNull(1) ? 0 : statement.int64(1);
            asset.pixelHeight = statement.isNull(2) ? 0 : statement.int64(2);
            asset.creationDate = statement.isNull(3) ? std::nullopt : secondsToDate(statement.int64(3));
            asset.modificationDate = statement.isNull(4) ? std::nullopt : secondsToDate(statement.int64(4));
            asset.fileName = displayName(namePrefix, asset.creationDate);
            asset.fileExtension = fileExtension;
            assets.push_back(std::move(asset));
        }
    } catch (const Error&) {
        assets.clear();
    }
    return assets;
}

std::optional<PhotosLibraryService::Row> PhotosLibraryService::lookUp(const std::string& localIdentifier) {
    const bool video = localIdentifier.rfind("video/", 0) == 0;
    if (!video && localIdentifier.rfind("photo/", 0) != 0) return std::nullopt;
    const std::string digits = localIdentifier.substr(6);
    std::int64_t id = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
    Connection* library = connection();
    if (!library) return std::nullopt;
    try {
        const auto file = library->fetchOne<std::string>(
            std::string("SELECT filename FROM ") + (video ? "VideoTable" : "PhotoTable") + " WHERE id = ?",
            id);
        if (!file || file->empty() || file->front() != '/') return std::nullopt;
        return Row{*file, video};
    } catch (const Error&) {
        return std::nullopt;
    }
}

bool PhotosLibraryService::containsAsset(const std::string& localIdentifier) {
    std::lock_guard guard(serial_);
    return lookUp(localIdentifier).has_value();
}

std::optional<PhotosVideoAsset> PhotosLibraryService::rawAVAsset(const std::string& localIdentifier) {
    std::lock_guard guard(serial_);
    const auto row = lookUp(localIdentifier);
    if (!row || !row->isVideo) return std::nullopt;
    std::error_code error;
    if (!std::filesystem::is_regular_file(row->file, error)) return std::nullopt;
    return PhotosVideoAsset{row->file};
}

std::optional<Blob> PhotosLibraryService::imageData(const std::string& localIdentifier, bool) {
    std::lock_guard guard(serial_);
    const auto row = lookUp(localIdentifier);
    if (!row || row->isVideo) return std::nullopt;
    // The other application's database may name a FIFO or a device.
    UserFile opened = UserFile::open(row->file);
    if (!opened) return std::nullopt;
    QFile in;
    if (!in.open(opened.release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return std::nullopt;
    const QByteArray all = in.readAll();
    if (in.error() != QFileDevice::NoError) return std::nullopt;
    return Blob(all.begin(), all.end());
}

std::optional<QImage> PhotosLibraryService::image(const std::string& localIdentifier, int maxPixel, bool) {
    std::optional<Row> row;
    {
        std::lock_guard guard(serial_);
        row = lookUp(localIdentifier);
    }
    if (!row || row->isVideo || maxPixel < 1) return std::nullopt;
    UserFile opened = UserFile::open(row->file);
    if (!opened) return std::nullopt;
    QFile file;
    if (!file.open(opened.release(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return std::nullopt;
    QImageReader reader(&file);
    reader.setAutoTransform(true);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > maxPixel || size.height() > maxPixel))
        reader.setScaledSize(size.scaled(maxPixel, maxPixel, Qt::KeepAspectRatio));
    QImage decoded = reader.read();
    if (decoded.isNull()) return std::nullopt;
    if (decoded.width() > maxPixel || decoded.height() > maxPixel)
        decoded = decoded.scaled(maxPixel, maxPixel, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return decoded;
}

}  // namespace pax
