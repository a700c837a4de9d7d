#pragma once

// What the photo viewer needs of the library: reads for the photo on screen,
// the archive facts its texts depend on, the actions it starts, and the
// store's messages. LibraryViewerServices answers them from the library
// store; tests give their own.
//
// Called on the main thread; the asynchronous ones resume there.

#include "Database/Photo.h"
#include "Database/TranscriptWord.h"
#include "Platform/Cancellation.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pax {

class VideoPlayback;

struct ViewerTranscript {
    QString text;
    std::vector<TranscriptWord> words;
};

struct ViewerCollection {
    std::int64_t id = 0;
    QString name;
    std::int64_t photoCount = 0;
    friend bool operator==(const ViewerCollection&, const ViewerCollection&) = default;
};

class ViewerServices {
public:
    virtual ~ViewerServices() = default;

    // ---- reads for the photo on screen ----
    virtual bool hasPreviewStore() const = 0;
    // The grid's thumbnail; a null image when there is none.
    virtual QCoro::Task<QImage> thumbnail(std::int64_t photoID, CancellationToken token) = 0;
    // The original decoded to at most 4,096 pixels a side; null on any failure.
    virtual QCoro::Task<QImage> fullImage(Photo photo, CancellationToken token) = 0;
    // Whether the original opens and holds bytes: asked after its decode failed,
    // to tell a damaged file from one that cannot be reached.
    virtual QCoro::Task<bool> originalOpens(Photo photo) = 0;
    // The photo's stack in stack order; nothing when it cannot be read.
    virtual QCoro::Task<std::optional<std::vector<Photo>>> stackMembers(Photo photo) = 0;
    virtual QCoro::Task<std::set<std::int64_t>> collectionIDs(std::int64_t photoID) = 0;
    virtual QCoro::Task<std::vector<QString>> topTags(Photo photo) = 0;
    virtual QCoro::Task<bool> hasXMPSidecar(Photo photo) = 0;
    virtual QCoro::Task<std::optional<ViewerTranscript>> videoTranscript(Photo photo) = 0;

    // ---- archive facts ----
    virtual bool isPhotosLibraryPhoto(const Photo& photo) const = 0;
    virtual std::optional<QString> archiveName(std::int64_t archiveID) const = 0;
    virtual bool isArchiveOffline(std::int64_t archiveID) const = 0;
    virtual bool archiveNeedsRelink(std::int64_t archiveID) const = 0;
    virtual std::optional<QString> videoUnavailableMessage(const Photo& photo) const = 0;

    // ---- collections ----
    virtual std::vector<ViewerCollection> collections() const = 0;
    // True: added; false: removed; nothing: no library. The three edits throw
    // the library's error when it refused the write (a full disk, named).
    virtual QCoro::Task<std::optional<bool>> toggleCollectionMembership(std::int64_t collectionID,
                                                                        std::int64_t photoID) = 0;
    virtual QCoro::Task<std::optional<std::int64_t>> createCollection(QString name) = 0;
    virtual QCoro::Task<> removePhotoFromCollection(std::int64_t photoID, std::int64_t collectionID) = 0;

    // ---- actions ----
    // Whether the photo became its stack's key photo; a failure has set the notice.
    virtual QCoro::Task<bool> setKeyPhoto(Photo photo) = 0;
    virtual QCoro::Task<> saveOriginalCopy(Photo photo) = 0;
    // The original's path for sharing; nothing after setting the notice.
    virtual QCoro::Task<std::optional<std::string>> originalForSharing(Photo photo) = 0;
    virtual QCoro::Task<> revealInFileManager(Photo photo) = 0;
    // The editor to offer: its command identifier and display name; nothing without one.
    struct Editor {
        QString id;
        std::optional<QString> name;
        bool isCameraRawHandOff = false;
    };
    virtual std::optional<Editor> preferredEditor(const Photo& photo) const = 0;
    virtual void openInEditor(const QString& editorID, const Photo& photo) = 0;

    // ---- playback ----
    virtual std::shared_ptr<VideoPlayback> localVideoPlayback(const Photo& photo) = 0;
    virtual QCoro::Task<std::shared_ptr<VideoPlayback>> preparePlayback(Photo photo,
                                                                        CancellationToken token) = 0;
    virtual QCoro::Task<std::optional<std::string>> photosPlayerItem(Photo photo) = 0;

    // ---- the store's messages and the viewer flag ----
    virtual std::optional<QString> noticeMessage() const = 0;
    virtual void setNoticeMessage(std::optional<QString> message) = 0;
    virtual std::optional<QString> busyMessage() const = 0;
    virtual bool showBRAWSupportPrompt() const = 0;
    virtual void setShowBRAWSupportPrompt(bool show) = 0;
    virtual bool isViewerPresented() const = 0;
    virtual void setViewerPresented(bool presented) = 0;
};

}  // namespace pax
