#pragma once

// LibraryOriginals: everything the store does with the original files rather
// than the catalogue. Exports of originals and of a collection, temporary
// copies and saves of single originals, sharing, the viewer's large images,
// video playback, and handing originals to outside applications (editors, the
// file manager, the desktop's RAW application).
//
// Main thread, like the store that owns it. Its coroutines belong to its task
// scope: once it is gone (with the store) they end at their next wait, and an
// export's copies under way run to their end, which idle() counts. Only the
// store's sources include this header.

#include "Store/LibraryStore.h"
#include "Store/StoreContext.h"

#include "Platform/TaskScope.h"

namespace pax {

class LibraryOriginals {
public:
    using DecodedImage = LibraryStore::DecodedImage;
    using DriveConnection = LibraryStore::DriveConnection;

    // What the originals read and write of the store beyond the shared context.
    struct Links {
        store::Observed<OptionalExportProgress> exportProgress;
        store::Observed<OptionalTask> exportTask;
        store::Observed<OptionalCollectionExportPlan> collectionExportPlan;
        store::Observed<OptionalTask> exportSourceTask;
        store::Observed<ShareAccessList> shareAccesses;
        store::Observed<bool> isOpeningCameraRaw;
        store::Observed<IDSet> playbackPreparationArchiveIDs;
        store::Watched<IDSet> needsRelinkArchiveIDs;
        store::Watched<IDSet> playbackReachableArchiveIDs;
        store::Watched<IDSet> offlineArchiveIDs;
        store::Watched<bool> isViewerPresented;
        store::Watched<std::filesystem::path> photosLibraryFile;
        store::Watched<PanelPresenter*> panelPresenter;
        // The store's seams: how files are shown, where playback copies are built.
        store::Watched<std::function<void(const std::vector<std::string>&)>> revealHook;
        store::Watched<std::shared_ptr<ProfessionalPlaybackProxyCache>> playbackProxyCacheForTesting;
        std::function<std::string()> photosTemporaryFolder;
        std::function<DriveConnection(const Archive&)> driveConnection;
        std::function<QCoro::Task<bool>(Archive, bool force)> verifyArchiveAccess;
        // What the archives' owner does when an original is found unreachable.
        std::function<void(std::int64_t, bool needs)> setNeedsRelink;
        std::function<void(std::int64_t, bool reachable)> setPlaybackReachable;
    };

    LibraryOriginals(store::Context context, Links links);

    // The exports, copies, decodes and hand-offs.
    TaskScope& taskScope() const { return tasks_; }

    // ---- exports ----
    bool isPhotosLibraryPhoto(const Photo& photo) const;
    ScopedTask<> exportOriginals(std::vector<Photo> photos);
    void startOriginalsExport(QString label, std::vector<Photo> photos, std::string destination);
    // Shows files in the file manager (or the store's reveal hook).
    void reveal(const std::vector<std::string>& paths);

    // ---- single originals and sharing ----
    ScopedTask<std::optional<std::string>> exportPhotosItemToTemp(Photo photo, bool allowNetwork);
    ScopedTask<std::optional<std::string>> exportPhotosVideoToTemp(Photo photo, bool allowNetwork);
    ScopedTask<std::optional<std::string>> photosPlayerItem(Photo photo);
    ScopedTask<std::optional<std::string>> originalFileURL(Photo photo);
    ScopedTask<std::vector<std::string>> prepareSharedOriginals(std::vector<Photo> photos);
    ScopedTask<> saveOriginal(Photo photo);
    void releaseShareAccesses();
    static std::string detectedImageExtension(const Blob& bytes);
    static std::string saveDestination(const std::string& chosen, const std::optional<std::string>& source);

    // ---- collection export ----
    ScopedTask<> chooseCollectionExportDestination(std::int64_t collectionID, QString name,
                                                   std::int64_t photoCount);
    ScopedTask<> prepareCollectionExport(std::int64_t collectionID, QString name, std::string destination);
    void runCollectionExport(std::int64_t sourceID);
    void setExportSourceStatus(std::int64_t sourceID, const ExportSource::Status& status);
    void clearExportSourceTask();
    void closeCollectionExport();
    void revealCollectionExportDestination();

    // ---- large images ----
    bool canLoadGridQualityPreview(const Photo& photo) const;
    ScopedTask<DecodedImage> highResImage(Photo photo, int maxPixel, bool gridPreview,
                                          CancellationToken token = {});
    ScopedTask<std::optional<Blob>> highResJPEG(Photo photo, int maxPixel, CancellationToken token = {});
    static DecodedImage decodeOriginal(const CancellationToken& token, const Blob& rootBookmark,
                                       const std::string& relativePath, std::int64_t archiveID, int maxPixel,
                                       bool raw);

    // ---- video playback ----
    std::optional<QString> videoUnavailableMessage(const Photo& photo) const;
    std::shared_ptr<VideoPlayback> localVideoPlayback(const Photo& photo);
    ScopedTask<std::shared_ptr<VideoPlayback>> preparePlayback(Photo photo, CancellationToken token = {});
    static std::shared_ptr<VideoPlayback> openOriginalVideo(const Blob& rootBookmark,
                                                            const std::string& path);
    void markPlaybackSourceUnavailable(std::int64_t archiveID);

    // ---- outside applications ----
    void openInEditor(const QString& editor, const Photo& photo);
    void revealOriginal(const Photo& photo);
    ScopedTask<> withOriginalFileAccess(Photo photo, std::function<void(const std::string&)> action);
    ScopedTask<> openPhotosOriginal(Photo photo, QString editor);
    ScopedTask<bool> hasXMPSidecar(Photo photo);
    ScopedTask<> openInCameraRaw(std::vector<Photo> photos, CancellationToken token = {});
    static QCoro::Task<> openCameraRawBatch(std::vector<std::string> files, QString application);

private:
    ScopedTask<> runOriginalsExport(TaskHandle task, std::string destination, QString label,
                                    std::vector<Photo> photos, bool allowNetwork);
    ScopedTask<> runSourceExport(TaskHandle task, std::string destRoot, bool photosLibrary,
                                 std::int64_t sourceID, std::vector<Photo> photos, bool allowNetwork);
    DatabaseRef db() const { return *context_.db; }
    void assertMainThread() const { context_.assertMainThread(); }

    store::Context context_;
    Links links_;
    // Last: it goes first, so that no coroutine of this concern outlives it.
    mutable TaskScope tasks_;
};

// The notice when an original of the photo library cannot be read.
QString photosUnreadableMessage(bool video);

}  // namespace pax
