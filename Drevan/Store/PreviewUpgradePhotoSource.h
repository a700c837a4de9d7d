#pragma once

// Originals of the photo library for the idle preview upgrade: a video as a
// local file, or a still fitted into a square. Only what is on this computer
// is used; each request gives up after its time-out (10 seconds), honours the
// caller's cancellation at once and never fails: every problem gives none.
//
// The library's reads block, so they run on the background pool; a read that
// answers after the time-out or the cancellation is dropped.

#include "Platform/Cancellation.h"

#include <QCoro/QCoroTask>
#include <QImage>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace pax {

class PhotosLibraryService;

class PreviewUpgradePhotoSource {
public:
    // A video of the library present as a local regular file.
    struct LocalVideo {
        std::filesystem::path file;
        bool operator==(const LocalVideo&) const = default;
    };

    // What the source asks of the photo library; every call blocks.
    class Library {
    public:
        virtual ~Library() = default;
        virtual bool containsAsset(const std::string& localIdentifier) = 0;
        // The video's file when it is a local regular file.
        virtual std::optional<std::filesystem::path> localVideoFile(const std::string& localIdentifier) = 0;
        // The still fitted into maxPixel × maxPixel (it may be smaller).
        virtual std::optional<QImage> image(const std::string& localIdentifier, int maxPixel) = 0;
    };

    static constexpr std::chrono::milliseconds defaultTimeout{10'000};

    // The desktop photo library.
    static std::shared_ptr<Library> over(std::shared_ptr<PhotosLibraryService> service);

    explicit PreviewUpgradePhotoSource(std::shared_ptr<Library> library,
                                       std::chrono::milliseconds timeout = defaultTimeout);

    QCoro::Task<std::optional<LocalVideo>> video(std::string localIdentifier,
                                                 CancellationToken cancellation = {}) const;
    QCoro::Task<std::optional<QImage>> image(std::string localIdentifier, int maxPixel,
                                             CancellationToken cancellation = {}) const;

private:
    std::shared_ptr<Library> library_;
    std::chrono::milliseconds timeout_;
};

}  // namespace pax
