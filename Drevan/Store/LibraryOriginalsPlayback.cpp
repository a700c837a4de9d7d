// Preparing a video original for the player: the notice that replaces the
// player, opening the original (off the main thread on a network volume) and
// a playback copy for formats the player cannot stream smoothly.

#include "Platform/Coroutines.h"
#include "Platform/ErrorText.h"
#include "ProMedia/PlaybackProxyCache.h"
#include "Sources/MediaFileTypes.h"
#include "Sources/ScopedAccess.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/AppNotifications.h"
#include "Store/LibraryOriginals.h"

#include <algorithm>
#include <filesystem>

namespace pax {

namespace {

std::string lowercased(std::string text) {
    // tolower is undefined for negative values, so the characters pass through unsigned char;
    // plain char may be signed.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

// No message means the video may be played, and the playback methods below use it as their gate.
// The order matters: an archive needing a relink is told so before its connection is considered.
std::optional<QString> LibraryOriginals::videoUnavailableMessage(const Photo& photo) const {
    assertMainThread();
    const QString lead = QStringLiteral("Only the transcript and previews are stored locally. ");
    const Archive* archive = context_.archiveWithID(photo.archiveId);
    if (!archive)
        return lead +
               QStringLiteral("The original video is unavailable, so playback and seeking are disabled.");
    if (archive->kind == ArchiveKind::photosLibrary) return std::nullopt;
    const QString name = QString::fromStdString(archive->name);
    // An archive without a bookmark has nothing to open, so it gets the same advice as one flagged
    // for relinking.
    if ((*links_.needsRelinkArchiveIDs).contains(photo.archiveId) || !archive->rootBookmark)
        return lead + QStringLiteral("Relink ") + name +
               QStringLiteral(" in the sidebar to play or seek this video.");
    if (!(*links_.offlineArchiveIDs).contains(photo.archiveId) &&
        (*links_.playbackReachableArchiveIDs).contains(photo.archiveId))
        return std::nullopt;
    return lead + QStringLiteral("Reconnect ") + name + QStringLiteral(" to play or seek this video.");
}

// Returns the file together with the access that keeps it readable, or null when the bookmark does
// not resolve or the file is absent. It touches the disk, so preparePlayback calls it on the pool
// for volumes that are not local.
std::shared_ptr<VideoPlayback> LibraryOriginals::openOriginalVideo(const Blob& rootBookmark,
                                                                   const std::string& path) {
    std::string root;
    try {
        root = SecurityScopedBookmarkStore::resolve(rootBookmark, false).url;
    } catch (const std::exception&) {
        return nullptr;
    }
    auto access = std::make_shared<ScopedAccess>(root);
    // Folds dot segments by text alone, without asking the disk: clips/../a.mov under /media/x
    // becomes /media/x/a.mov.
    const auto file = (std::filesystem::path(root) / path).lexically_normal();
    std::error_code error;
    // With an error code, a lookup that fails gives false instead of throwing, so an unreadable
    // volume is handled like a missing file.
    if (!std::filesystem::exists(file, error)) {
        access->stop();
        return nullptr;
    }
    return std::make_shared<VideoPlayback>(file.string(), access);
}

void LibraryOriginals::markPlaybackSourceUnavailable(std::int64_t archiveID) {
    assertMainThread();
    // Read before the flag is cleared, so the signal goes out on the change from reachable to
    // unreachable and not on repeated failures.
    const bool was = links_.playbackReachableArchiveIDs->contains(archiveID);
    links_.setPlaybackReachable(archiveID, false);
    if (was) Q_EMIT AppNotifications::instance().playbackSourceBecameUnavailable(archiveID);
}

// Opens the file right on the main thread, which is why any drive not classed as local is turned
// away here and left to preparePlayback.
std::shared_ptr<VideoPlayback> LibraryOriginals::localVideoPlayback(const Photo& photo) {
    assertMainThread();
    const Archive* archive = context_.archiveWithID(photo.archiveId);
    if (!archive || videoUnavailableMessage(photo)) return nullptr;
    if (links_.driveConnection(*archive) != DriveConnection::local || !archive->rootBookmark) return nullptr;
    auto playback =
        openOriginalVideo(*archive->rootBookmark, photo.sourceRelativePath.value_or(photo.relativePath));
    if (playback) return playback;
    markPlaybackSourceUnavailable(photo.archiveId);
    return nullptr;
}

ScopedTask<std::shared_ptr<VideoPlayback>> LibraryOriginals::preparePlayback(Photo photo,
                                                                             CancellationToken token) {
    assertMainThread();
    const Archive* found = context_.archiveWithID(photo.archiveId);
    if (!found || videoUnavailableMessage(photo) || !found->rootBookmark)
        co_return std::shared_ptr<VideoPlayback>();
    // Copied because the list it points into can change during the waits below.
    const Archive archive = *found;
    const std::int64_t id = photo.archiveId;
    const std::string extension = lowercased(photo.fileExtension);
    const bool needsCopy = MediaFileTypes::playbackCopyVideoExtensions().contains(extension);

    std::shared_ptr<VideoPlayback> original;
    if (links_.driveConnection(archive) == DriveConnection::local) {
        original = localVideoPlayback(photo);
        if (!original) co_return std::shared_ptr<VideoPlayback>();
    } else {
        // One opening at a time for each archive off the local disk. A second request for the same
        // archive, even for another video, returns null at once.
        if ((*links_.playbackPreparationArchiveIDs).contains(id)) co_return std::shared_ptr<VideoPlayback>();
        auto preparing = (*links_.playbackPreparationArchiveIDs);
        preparing.insert(id);
        links_.playbackPreparationArchiveIDs.set(preparing);
        // Counts as unreachable until the file has really been opened, so videoUnavailableMessage
        // gives its reconnect text meanwhile.
        links_.setPlaybackReachable(id, false);
        const Blob bookmark = *archive.rootBookmark;
        const std::string path = photo.sourceRelativePath.value_or(photo.relativePath);
        auto open = [bookmark, path] { return openOriginalVideo(bookmark, path); };
        original = co_await runOnPool(Pool::blocking, open);
        // Read afresh after the wait. If archive 7 joined while 4 was opening, writing back the
        // earlier copy would drop 7 from the set.
        preparing = (*links_.playbackPreparationArchiveIDs);
        preparing.erase(id);
        links_.playbackPreparationArchiveIDs.set(preparing);
        if (!original) {
            links_.setPlaybackReachable(id, false);
            // Emitted directly: the flag was already cleared before the opening, so
            // markPlaybackSourceUnavailable would see no change and stay silent.
            Q_EMIT AppNotifications::instance().playbackSourceBecameUnavailable(id);
            co_return std::shared_ptr<VideoPlayback>();
        }
        links_.setPlaybackReachable(id, true);
    }
    if (!needsCopy) co_return original;

    const QString upper = QString::fromStdString(extension).toUpper();
    // Kept so that both exits below can put back whatever message stood before.
    const OptionalText before = (*context_.busyMessage);
    context_.busyMessage.set(QStringLiteral("Preparing ") + upper +
                             QStringLiteral(" video for smooth playback…"));
    // original stays alive through the build, so access to the source file is held while the cache
    // reads it.
    const std::filesystem::path source = original->url();
    auto cache = (*links_.playbackProxyCacheForTesting) ? (*links_.playbackProxyCacheForTesting)
                                                        : ProfessionalPlaybackProxyCache::shared();
    auto build = [cache, source, token] { return cache->lease(source, std::nullopt, token); };
    std::shared_ptr<ProfessionalPlaybackProxyLease> lease;
    std::optional<QString> failure;
    bool cancelled = false;
    try {
        lease = co_await runOnPool(Pool::video, build);
    } catch (const CancelledError&) {
        // A cancel ends without a notice; other exceptions are turned into text for the user.
        cancelled = true;
    } catch (const std::exception& error) {
        failure = userText(error);
    }
    if (lease) {
        auto access = std::make_shared<ScopedAccess>(lease->url().string());
        // The playback takes the lease along with the access, so the lease is held for as long as
        // the player uses the copy. The original is let go once the copy has taken over.
        auto playback = std::make_shared<VideoPlayback>(lease->url().string(), access, lease);
        context_.busyMessage.set(before);
        original.reset();
        co_return playback;
    }
    if (!cancelled && failure)
        context_.noticeMessage.set(QStringLiteral("Couldn't prepare this ") + upper +
                                   QStringLiteral(" clip for playback: ") + *failure);
    context_.busyMessage.set(before);
    co_return std::shared_ptr<VideoPlayback>();
}

}  // namespace pax
