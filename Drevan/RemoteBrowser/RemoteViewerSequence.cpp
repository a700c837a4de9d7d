/*
 * Steps a position through a list that loads page by page: move() checks the target, waits for its
 * photo while isLoading_ is set, then updates index and fallback. currentPhoto() asks the source
 * anew on each call and answers the fallback when nothing is loaded there. The setters check for
 * the main thread and emit only on a real change.
 */
#include "RemoteBrowser/RemoteViewerSequence.h"

#include "Platform/MainThread.h"

#include <algorithm>

namespace pax {

RemoteViewerSequence::RemoteViewerSequence(Source source, std::int64_t index, PhotoDTO opened,
                                           ContinuousTime time, QObject* parent)
    : QObject(parent),
      source_(std::move(source)),
      time_(std::move(time)),
      index_(index),
      fallback_(std::move(opened)) {}

void RemoteViewerSequence::setIndex(std::int64_t index) {
    assertMainThread("RemoteViewerSequence");
    if (index == index_) return;
    index_ = index;
    Q_EMIT indexChanged();
}

void RemoteViewerSequence::setIsLoading(bool loading) {
    assertMainThread("RemoteViewerSequence");
    if (loading == isLoading_) return;
    isLoading_ = loading;
    Q_EMIT isLoadingChanged();
}

void RemoteViewerSequence::setFallback(PhotoDTO photo) {
    assertMainThread("RemoteViewerSequence");
    if (photo == fallback_) return;
    fallback_ = std::move(photo);
    Q_EMIT fallbackChanged();
}

std::optional<PhotoDTO> RemoteViewerSequence::rowOf(const std::vector<PhotoDTO>& photos, std::int64_t row) {
    if (row < 0 || row >= std::int64_t(photos.size())) return std::nullopt;
    return photos[std::size_t(row)];
}

std::optional<PhotoDTO> RemoteViewerSequence::loadedPhoto(std::int64_t row) const {
    if (row < 0 || !source_.photoAt) return std::nullopt;
    return source_.photoAt(row);
}

PhotoDTO RemoteViewerSequence::currentPhoto() const {
    if (auto photo = loadedPhoto(index_)) return std::move(*photo);
    return fallback_;
}

bool RemoteViewerSequence::canMoveForward() const {
    return index_ + 1 < std::max(source_.total(), index_ + 1) && !isLoading_;
}

ScopedTask<> RemoteViewerSequence::move(std::int64_t offset) {
    assertMainThread("RemoteViewerSequence");
    const std::int64_t target = index_ + offset;
    if (target < 0) co_return;
    // The bound never falls below the current position, so a list that shrank still allows steps
    // back: at index 7 with a total of 3 it is 8, which lets target 6 pass and refuses 8.
    if (target >= std::max(source_.total(), index_ + 1)) co_return;
    if (isLoading_) co_return;
    std::optional<PhotoDTO> photo = loadedPhoto(target);
    if (!photo) {
        setIsLoading(true);
        source_.ensure(target);
        auto time = time_;
        const auto deadline = time.now() + pageDeadline;
        // The lookup comes before the clock, so a photo that arrives during the last sleep still
        // counts.
        while (!(photo = loadedPhoto(target)) && time.now() < deadline)
            co_await time.sleep(pollInterval, tasks_.token());
        setIsLoading(false);
        if (!photo) co_return;
    }
    // The index moves only once the photo is in hand, so a timed-out wait changes neither value.
    setIndex(target);
    setFallback(std::move(*photo));
}

}  // namespace pax
