#pragma once

// LibraryOriginals: everything the store does with the original files rather
// than the catalogue. Exports of originals and of a collection, temporary
// copies and saves of single originals, sharing, the viewer's large images,
// video playback, and handing originals to outside applications (editors, the
// file manager, the desktop's RAW application).
//
// Main thread, like the store that owns it; its tasks end quietly once the
// store is gone. Only the store's sources include this header.

#include "Store/LibraryStore.h"
#include "Store/StoreContext.h"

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
        store::Observed<IDSet> needsRelinkArchiveIDs;
        store::Observed<IDSet> playbackReachableArchiveIDs;
        store::Observed<IDSet> playbackPreparationArchiveIDs;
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
    };

    LibraryOriginals(store::Context context, Links links);

    // ---- exports ----
    bool isPhotosLibraryPhoto(const Photo& photo) const;
    QCoro::Task<> exportOriginals(std::vector<Photo> photos);
    void startOriginalsExport(QString label, std::vector<Photo> photos, std::string destination);
    // Shows files in the file manager (or the store's reveal hook).
    void reveal(const std::vector<std::string>& paths);

    // ---- single originals and sharing ----
    QCoro::Task<std::optional<std::string>> exportPhotosItemToTemp(Photo photo, bool allowNetwork);
    QCoro::Task<std::optional<std::string>> exportPhotosVideoToTemp(Photo photo, bool allowNetwork);
    QCoro::Task<std::optional<std::string>> photosPlayerItem(Photo photo);
    QCoro::Task<std::optional<std::string>> originalFileURL(Photo photo);
    QCoro::Task<std::vector<std::string>> prepareSharedOriginals(std::vector<Photo> photos);
    QCoro::Task<> saveOriginal(Photo photo);
    void releaseShareAccesses();
    static std::string detectedImageExtension(const Blob& bytes);
    static std::string saveDestination(const std::string& chosen, const std::optional<std::string>& source);

    // ---- collection export ----
    QCoro::Task<> chooseCollectionExportDestination(std::int64_t collectionID, QString name,
                                                    std::int64_t photoCount);
    QCoro::Task<> prepareCollectionExport(std::int64_t collectionID, QString name, std::string destination);
    void runCollectionExport(std::int64_t sourceID);
    void setExportSourceStatus(std::int64_t sourceID, const ExportSource::Status& status);
    void clearExportSourceTask();
    void closeCollectionExport();
    void revealCollectionExportDestination();

    // ---- large images ----
    bool canLoadGridQualityPreview(const Photo& photo) const;
    QCoro::Task<DecodedImage> highResImage(Photo photo, int maxPixel, bool gridPreview,
                                           CancellationToken token = {});
    QCoro::Task<std::optional<Blob>> highResJPEG(Photo photo, int maxPixel, CancellationToken token = {});
    static DecodedImage decodeOriginal(const CancellationToken& token, const Blob& rootBookmark,
                                       const std::string& relativePath, std::int64_t archiveID, int maxPixel,
                                       bool raw);

    // ---- video playback ----
    std::optional<QString> videoUnavailableMessage(const Photo& photo) const;
    std::shared_ptr<VideoPlayback> localVideoPlayback(const Photo& photo);
    QCoro::Task<std::shared_ptr<VideoPlayback>> preparePlayback(Photo photo, CancellationToken token = {});
    static std::shared_ptr<VideoPlayback> openOriginalVideo(const Blob& rootBookmark,
                                                            const std::string& path);
    void markPlaybackSourceUnavailable(std::int64_t archiveID);

    // ---- outside applications ----
    void openInEditor(const QString& editor, const Photo& photo);
    void revealOriginal(const Photo& photo);
    QCoro::Task<> withOriginalFileAccess(Photo photo, std::function<void(const std::string&)> action);
    QCoro::Task<> openPhotosOriginal(Photo photo, QString editor);
    QCoro::Task<bool> hasXMPSidecar(Photo photo);
    QCoro::Task<> openInCameraRaw(std::vector<Photo> photos, CancellationToken token = {});
    static QCoro::Task<> openCameraRawBatch(std::vector<std::string> files, QString application);

private:
    QCoro::Task<> runOriginalsExport(TaskHandle task, std::string destination, QString label,
                                     std::vector<Photo> photos, bool allowNetwork);
    QCoro::Task<> runSourceExport(TaskHandle task, std::string destRoot, bool photosLibrary,
                                  std::int64_t sourceID, std::vector<Photo> photos, bool allowNetwork);
    DatabaseRef db() const { return *context_.db; }
    void assertMainThread() const { context_.assertMainThread(); }

    store::Context context_;
    Links links_;
};

}  // namespace pax
