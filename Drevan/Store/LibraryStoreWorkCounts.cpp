// The counts that decide whether a background job is worth starting.

#include "Database/AppDatabase.h"
#include "Platform/Coroutines.h"
#include "Platform/Logging.h"
#include "Previews/PreviewStore.h"
#include "Store/AppSettings.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryStore.h"

namespace pax {

// Reads counts and video maps from the database and publishes them through the store's setters;
// loadStorageInfo returns its pair to the caller instead. Without a database, or when a query
// fails, the value becomes zero or empty, so old figures do not linger.
ScopedTask<> LibraryStore::refreshFailedBRAWCount(bool mayPrompt) {
    assertMainThread();
    const auto database = db_;
    if (!database) {
        setFailedBRAWCount(0);
        co_return;
    }
    std::int64_t failed = 0;
    try {
        failed = co_await database->countFailedBRAWAsync();
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "counting failed Blackmagic RAW clips failed:" << error.what();
        failed = 0;
    }
    setFailedBRAWCount(failed);
    // The session flag is set before the prompt is shown, so later refreshes with failed clips do
    // not raise it again.
    if (mayPrompt && failed >= 1 && !brawSDKAvailable_ && !didShowBRAWSupportPromptThisSession_) {
        setDidShowBRAWSupportPromptThisSession(true);
        setShowBRAWSupportPrompt(true);
    }
}

// The two reads fail independently: losing the frame map still lets the video IDs load. The frame
// map is published before the second read is awaited, so for a moment it can be newer than the ID
// set.
ScopedTask<> LibraryStore::refreshVideoStackMaps() {
    assertMainThread();
    const auto database = db_;
    if (!database) {
        setVideoFrameToRep({});
        setVideoRepIDs({});
        co_return;
    }
    IDMap frames;
    try {
        const auto map = co_await database->videoFrameRepresentativesAsync();
        frames = IDMap(map.begin(), map.end());
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "reading video stacks failed:" << error.what();
        frames.clear();
    }
    setVideoFrameToRep(frames);
    IDSet videos;
    try {
        const auto ids = co_await database->videoPhotoIDsAsync();
        videos = IDSet(ids.begin(), ids.end());
    } catch (const std::exception& error) {
        qCWarning(lcStore) << "reading video rows failed:" << error.what();
        videos.clear();
    }
    setVideoRepIDs(videos);
}

// The pair is photo count first, then preview bytes over all archives. Each half falls back to 0
// on its own.
ScopedTask<std::pair<std::int64_t, std::int64_t>> LibraryStore::loadStorageInfo() {
    assertMainThread();
    const auto database = db_;
    const auto previews = previewStore_;
    if (!database || !previews) co_return std::pair<std::int64_t, std::int64_t>{0, 0};
    std::int64_t count = 0;
    std::int64_t bytes = 0;
    try {
        count = (co_await database->libraryStatisticsAsync()).count;
    } catch (const std::exception&) {
        count = 0;
    }
    try {
        bytes = co_await previews->totalBytesAsync();
    } catch (const std::exception&) {
        bytes = 0;
    }
    co_return std::pair<std::int64_t, std::int64_t>{count, bytes};
}

}  // namespace pax
