#pragma once

// The user's photo library as a source: the library of the desktop's photo
// manager (Shotwell's SQLite catalogue under ~/.local/share/shotwell/data/),
// opened read-only. Authorisation means the library exists and can be read; an
// asset's local identifier is its row ("photo/<id>" or "video/<id>"); its
// original is the file the row names. Without a library the service reports
// none available and every answer is empty. Operations block and are
// serialised per instance; call them off the main thread.

#include "Database/Sqlite.h"
#include "Platform/Date.h"

#include <QImage>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace pax {

enum class PhotosAuthorization { notDetermined, denied, restricted, authorized, limited };

// The platform's status values 0–4 in that order; anything else is `denied`.
PhotosAuthorization photosAuthorizationFromStatus(int status);
inline bool allowsPhotosScan(PhotosAuthorization authorization) {
    return authorization == PhotosAuthorization::authorized || authorization == PhotosAuthorization::limited;
}

struct PhotosAsset {
    std::string localIdentifier;
    std::optional<Date> creationDate;
    std::optional<Date> modificationDate;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    std::string fileName;
    std::string fileExtension;
    std::optional<double> latitude;
    std::optional<double> longitude;
    bool operator==(const PhotosAsset&) const = default;
};

// A video of the library handed to frame extraction.
struct PhotosVideoAsset {
    std::filesystem::path file;
};

class PhotosLibraryService {
public:
    static constexpr int mediaTypeImage = 1;
    static constexpr int mediaTypeVideo = 2;

    // $XDG_DATA_HOME (or ~/.local/share) / shotwell/data/photo.db
    static std::filesystem::path defaultLibraryPath();

    explicit PhotosLibraryService(std::filesystem::path libraryFile = defaultLibraryPath());
    ~PhotosLibraryService();

    // `restricted` without a library, `denied` when it cannot be read, else `authorized`.
    PhotosAuthorization authorizationStatus() const;
    // There is no prompt to show: the answer is the status.
    PhotosAuthorization requestAuthorization() const { return authorizationStatus(); }
    bool isAvailable() const { return allowsPhotosScan(authorizationStatus()); }

    // Every visible asset of the media type, oldest first. Empty without a library.
    std::vector<PhotosAsset> fetchAssets(int mediaType, const std::string& fileExtension,
                                         const std::string& namePrefix);
    // True when the identifier names a row of the library (a quick lookup, no file access).
    bool containsAsset(const std::string& localIdentifier);
    std::optional<PhotosVideoAsset> rawAVAsset(const std::string& localIdentifier);
    // The original's bytes. The library keeps no remote copies, so the network flag changes nothing.
    std::optional<Blob> imageData(const std::string& localIdentifier, bool allowNetwork);
    // The original decoded to fit a square of maxPixel.
    std::optional<QImage> image(const std::string& localIdentifier, int maxPixel, bool allowNetwork);

private:
    struct Row {
        std::filesystem::path file;
        bool isVideo = false;
    };
    std::optional<Row> lookUp(const std::string& localIdentifier);
    Connection* connection();

    std::filesystem::path libraryFile_;
    std::mutex serial_;
    std::unique_ptr<Connection> connection_;
};

}  // namespace pax
