// Opening the photo viewer from the grids: the navigation it steps through
// (the photos the pane holds around the clicked one and a block loader for
// the rest), the callbacks through which it acts on the window, and where
// the grid goes when it closes.

#include "Browse/BrowsePager.h"
#include "Store/ViewerNavigation.h"

#include <filesystem>
#include <unordered_map>

namespace pax {

namespace {

// The viewer starts with the photos this far on either side of the clicked one.
constexpr std::int64_t preloadRadius = ViewerNavigation::blockSize;

std::string folderOf(const Photo& photo) {
    const std::string& path = photo.sourceRelativePath ? *photo.sourceRelativePath : photo.relativePath;
    return std::filesystem::path(path).parent_path().generic_string();
}

}  // namespace

void BrowsePager::setViewerHooks(ViewerHooks hooks) {
    viewerHooks_ = std::move(hooks);
}

void BrowsePager::openBrowseViewer(const Photo& photo, std::int64_t position) {
    const std::int64_t count = browseTotal_;
    if (count < 1) return;
    std::map<std::int64_t, Photo> cached;
    const auto lower = std::max<std::int64_t>(0, position - preloadRadius);
    const auto upper = std::min(position + preloadRadius + 1, count);
    for (auto at = lower; at < upper; ++at)
        if (const auto found = browseLoaded_.find(at); found != browseLoaded_.end()) cached.insert(*found);
    const auto index = std::min(count - 1, std::max<std::int64_t>(0, position));
    cached[index] = photo;
    Self self(this);
    // Blocks come from the live browse list: its scope, filters and sort at each read.
    auto fetch = [self](std::int64_t start,
                        std::int64_t end) -> QCoro::Task<std::vector<std::optional<Photo>>> {
        const Self model = self;  // the callable may go before the read ends
        std::vector<std::optional<Photo>> block;
        if (!model) co_return block;
        const auto photos = co_await model->fetchBrowsePage(start, end);
        block.assign(photos.begin(), photos.end());
        co_return block;
    };
    presentViewer(ViewerNavigation::make(count, index, photo, std::move(cached), std::move(fetch)),
                  [self](const Photo& shown, std::int64_t at) {
                      if (self) self->browseViewerDismissed(shown, at);
                  });
}

void BrowsePager::openViewer(const Photo& photo, std::int64_t position) {
    const auto count = static_cast<std::int64_t>(searchOrdered_.size());
    if (position < 0 || position >= count) return;
    std::map<std::int64_t, Photo> cached;
    const auto lower = std::max<std::int64_t>(0, position - preloadRadius);
    const auto upper = std::min(position + preloadRadius + 1, count);
    for (auto at = lower; at < upper; ++at) {
        const auto found = searchLoaded_.find(searchOrdered_[static_cast<std::size_t>(at)].id);
        if (found != searchLoaded_.end()) cached[at] = found->second;
    }
    const auto index = std::min(count - 1, position);
    cached[index] = photo;
    Self self(this);
    // The hits as they are now: a later search does not change what this viewer steps through.
    auto fetch = [self, hits = searchOrdered_](
                     std::int64_t start, std::int64_t end) -> QCoro::Task<std::vector<std::optional<Photo>>> {
        const Self model = self;  // the callable may go before the read ends
        auto captured = hits;
        if (!model) co_return std::vector<std::optional<Photo>>{};
        co_return co_await model->fetchSearchViewerBlock(start, end, std::move(captured));
    };
    presentViewer(ViewerNavigation::make(count, index, photo, std::move(cached), std::move(fetch)),
                  [self](const Photo& shown, std::int64_t at) {
                      if (self) self->searchViewerDismissed(shown, at);
                  });
}

QCoro::Task<std::vector<std::optional<Photo>>> BrowsePager::fetchSearchViewerBlock(
    std::int64_t lower, std::int64_t upper, std::vector<ScoredID> hits) {
    std::vector<std::optional<Photo>> block;
    lower = std::max<std::int64_t>(lower, 0);
    upper = std::min(upper, static_cast<std::int64_t>(hits.size()));
    if (lower >= upper) co_return block;
    std::vector<std::int64_t> ids;
    for (auto at = lower; at < upper; ++at) ids.push_back(hits[static_cast<std::size_t>(at)].id);
    const auto wanted = ids;
    const auto photos = co_await reads_.photos(std::move(ids));
    std::unordered_map<std::int64_t, const Photo*> byID;
    for (const auto& photo : photos)
        if (photo.id) byID.emplace(*photo.id, &photo);
    // In hit order; a record that has gone keeps its place empty.
    for (const auto id : wanted) {
        const auto found = byID.find(id);
        block.push_back(found == byID.end() ? std::nullopt : std::optional<Photo>(*found->second));
    }
    co_return block;
}

void BrowsePager::presentViewer(std::shared_ptr<ViewerNavigation> navigation,
                                std::function<void(const Photo&, std::int64_t)> onDismiss) {
    if (!viewerHooks_.present) return;
    auto context = std::make_shared<ViewerContext>();
    context->navigation = std::move(navigation);
    context->startsFullscreen = false;
    context->collection = collection_;
    if (search_ && search_->transcriptMode()) context->transcriptSearchQuery = search_->submittedQuery();
    Self self(this);
    context->onFindSimilar = [self](const Photo& photo) {
        if (self) self->viewerFindSimilar(photo);
    };
    context->onSelectTag = [self](const QString& tag) {
        if (self) self->viewerSelectTag(tag);
    };
    context->onOpenFileLocation = [self](const Photo& photo) {
        if (self) self->viewerOpenFileLocation(photo);
    };
    context->onDismiss = std::move(onDismiss);
    viewerHooks_.present(std::move(context));
}

void BrowsePager::viewerFindSimilar(const Photo& photo) {
    if (viewerHooks_.present) viewerHooks_.present(nullptr);
    if (search_) search_->findSimilarToPhoto(photo, true);
}

void BrowsePager::viewerSelectTag(const QString& tag) {
    if (viewerHooks_.present) viewerHooks_.present(nullptr);
    if (search_) search_->submit(tag);
}

void BrowsePager::viewerOpenFileLocation(const Photo& photo) {
    if (viewerHooks_.present) viewerHooks_.present(nullptr);
    // The scope reload finds the photo by this id once the folder has loaded.
    browseScrollTargetID_ = photo.id;
    if (viewerHooks_.selectFolder) viewerHooks_.selectFolder(photo.archiveId, folderOf(photo));
}

void BrowsePager::searchViewerDismissed(const Photo&, std::int64_t position) {
    setSearchPositionIndex(position);
    setSearchScrollTargetIndex(position);
}

void BrowsePager::browseViewerDismissed(const Photo& photo, std::int64_t) {
    // The photo's place is looked up afresh: the list may have changed while it was open.
    browseScrollTargetID_ = photo.id;
    revealBrowsePhoto(photo);
}

}  // namespace pax
