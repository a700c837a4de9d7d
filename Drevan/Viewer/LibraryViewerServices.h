#pragma once

// The viewer's library, answered by the library store: its reads, archive
// state, collections, originals and messages. makePhotoViewer builds the
// viewer model on it and connects the store's change signals and the two
// playback notices.

#include "Viewer/PhotoViewerModel.h"
#include "Viewer/ViewerServices.h"

#include <memory>

namespace pax {

class LibraryStore;
struct PreviewImage;

class LibraryViewerServices final : public ViewerServices {
public:
    explicit LibraryViewerServices(LibraryStore& store);

    bool hasPreviewStore() const override;
    QCoro::Task<QImage> thumbnail(std::int64_t photoID, CancellationToken token) override;
    QCoro::Task<QImage> fullImage(Photo photo, CancellationToken token) override;
    QCoro::Task<bool> originalOpens(Photo photo) override;
    QCoro::Task<std::optional<std::vector<Photo>>> stackMembers(Photo photo) override;
    QCoro::Task<std::set<std::int64_t>> collectionIDs(std::int64_t photoID) override;
    QCoro::Task<std::vector<QString>> topTags(Photo photo) override;
    QCoro::Task<bool> hasXMPSidecar(Photo photo) override;
    QCoro::Task<std::optional<ViewerTranscript>> videoTranscript(Photo photo) override;
    bool isPhotosLibraryPhoto(const Photo& photo) const override;
    std::optional<QString> archiveName(std::int64_t archiveID) const override;
    bool isArchiveOffline(std::int64_t archiveID) const override;
    bool archiveNeedsRelink(std::int64_t archiveID) const override;
    std::optional<QString> videoUnavailableMessage(const Photo& photo) const override;
    std::vector<ViewerCollection> collections() const override;
    QCoro::Task<std::optional<bool>> toggleCollectionMembership(std::int64_t collectionID,
                                                                std::int64_t photoID) override;
    QCoro::Task<std::optional<std::int64_t>> createCollection(QString name) override;
    QCoro::Task<> removePhotoFromCollection(std::int64_t photoID, std::int64_t collectionID) override;
    QCoro::Task<bool> setKeyPhoto(Photo photo) override;
    QCoro::Task<> saveOriginalCopy(Photo photo) override;
    QCoro::Task<std::optional<std::string>> originalForSharing(Photo photo) override;
    QCoro::Task<> revealInFileManager(Photo photo) override;
    std::optional<Editor> preferredEditor(const Photo& photo) const override;
    void openInEditor(const QString& editorID, const Photo& photo) override;
    std::shared_ptr<VideoPlayback> localVideoPlayback(const Photo& photo) override;
    QCoro::Task<std::shared_ptr<VideoPlayback>> preparePlayback(Photo photo,
                                                                CancellationToken token) override;
    QCoro::Task<std::optional<std::string>> photosPlayerItem(Photo photo) override;
    std::optional<QString> noticeMessage() const override;
    void setNoticeMessage(std::optional<QString> message) override;
    std::optional<QString> busyMessage() const override;
    bool showBRAWSupportPrompt() const override;
    void setShowBRAWSupportPrompt(bool show) override;
    bool isViewerPresented() const override;
    void setViewerPresented(bool presented) override;

    // The name of the desktop's default application for a file name's type
    // (the `Name=` of the entry `xdg-mime query default` gives); cached per type.
    static std::optional<QString> defaultApplicationName(const QString& fileName);

private:
    QPointer<LibraryStore> store_;
};

// The platform player and the in-app RAW player.
ViewerPlayerFactories standardPlayerFactories();

// The viewer on the library store, following its changes and notices.
std::unique_ptr<PhotoViewerModel> makePhotoViewer(LibraryStore& store, ViewerOpening opening,
                                                  QObject* parent = nullptr);

}  // namespace pax
