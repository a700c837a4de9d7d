// The detail's layout decisions, its search area and its photo drop.

#include "RemoteBrowser/RemoteDetailModel.h"

#include "RemoteClient/BrowseModel.h"
#include "RemoteClient/HostPreferences.h"
#include "RemoteClient/HostSession.h"
#include "RemoteClient/SearchModel.h"

#include "PaxellonKit/Core/FolderMessages.h"
#include "Search/ExternalImageQuery.h"
#include "Store/PanelPresenter.h"

#include "Platform/Coroutines.h"
#include "Platform/MainThread.h"

namespace pax {

namespace {

constexpr const char* typeName = "RemoteDetailModel";

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

}  // namespace

// The scope is asked for each narrower kind in turn; what is none of them is titled as the whole
// library. A folder shows only its own name, not its path.
QString remoteScopeTitle(const LibraryScope& scope) {
    if (const auto* archive = scope.asArchive()) return text(archive->name);
    if (const auto* folder = scope.asFolder()) return text(FolderTree::folderName(folder->path));
    if (const auto* collection = scope.asCollection()) return text(collection->name);
    return QStringLiteral("All Photos");
}

// A folder's name says little alone, so its archive comes first: a folder in "Trips" on host
// "Studio" reads "Trips · Studio". An archive and the whole library show the host alone.
QString remoteScopeSubtitle(const LibraryScope& scope, const QString& hostName) {
    if (const auto* folder = scope.asFolder())
        return text(folder->archiveName) + QStringLiteral(" · ") + hostName;
    if (scope.asCollection()) return QStringLiteral("Collection · ") + hostName;
    return hostName;
}

QString RemoteDetailModel::title() const {
    return remoteScopeTitle(scope_);
}

QString RemoteDetailModel::subtitle() const {
    return remoteScopeSubtitle(scope_, hostName());
}

// --- Content area

RemoteContentState RemoteDetailModel::contentState() const {
    // Search outranks browsing, and the order inside matters. Preparing a photo hides older
    // results, while results come before the running search, so a search that still has results
    // keeps them on screen instead of a "Searching…" message.
    if (search_) {
        if (search_->isPreparingImage()) return RemoteContentState::preparingImage;
        if (search_->hasResults()) return RemoteContentState::searchResults;
        if (search_->isSearching()) return RemoteContentState::searching;
        // Reached only with no results and no search running, so a completed query here means it
        // found nothing. Without one the search area is idle and browsing decides.
        if (!search_->completedQuery().empty()) return RemoteContentState::noResults;
    }
    if (browse_) {
        // An empty list counts as empty only after the first page came; before that it would show
        // "Nothing here yet" for a scope that is still loading.
        if (browse_->hasLoadedFirstPage() && browse_->photos().empty()) return RemoteContentState::emptyScope;
        if (!browse_->photos().empty()) return RemoteContentState::browseGrid;
        // While the connection is down the banner tells what is wrong.
        if (browse_->lastError() && session_ && session_->state().is(ConnectionState::Case::connected))
            return RemoteContentState::browseError;
    }
    // Comes after the browse checks, so photos already loaded stay in view when access is removed;
    // only a detail with nothing to show gets this state.
    if (session_ && session_->state() == ConnectionState::denied(DenialReason::accessRemoved()))
        return RemoteContentState::accessRemoved;
    return RemoteContentState::loading;
}

// Gives the centred text for the states that show one. The grid states and noResults fall out of
// the switch and return an empty message.
RemoteCenteredMessage RemoteDetailModel::message() const {
    switch (contentState()) {
        case RemoteContentState::preparingImage:
            return {
                QStringLiteral("Preparing photo\u2026"), QString::fromLatin1(remoteFindByPhotoSymbol), {}};
        case RemoteContentState::searching:
            return {QStringLiteral("Searching\u2026"), QStringLiteral("magnifyingglass"), {}};
        case RemoteContentState::emptyScope:
            if (scope_.isAll())
                return {QStringLiteral("Nothing here yet"), QStringLiteral("photo"),
                        hostName() + QStringLiteral(" is not sharing any archives with this computer.")};
            if (scope_.asCollection()) {
                // An empty collection is called empty only when no filter is in force. With
                // filters, or without a session to ask, the text points at the filters instead.
                if (session_ && session_->effectiveFilters() == LibraryFiltersDTO::empty())
                    return {
                        QStringLiteral("This collection is empty"), QStringLiteral("rectangle.stack"), {}};
                return {QStringLiteral("Nothing matches these filters"), QStringLiteral("rectangle.stack"),
                        QStringLiteral("Clear the filters to see everything in it.")};
            }
            return {QStringLiteral("Nothing here yet"), QStringLiteral("photo"), {}};
        case RemoteContentState::browseError:
            return {QStringLiteral("Couldn't load this"), QStringLiteral("exclamationmark.triangle"),
                    browse_ ? browse_->lastErrorText() : QString()};
        case RemoteContentState::loading:
            return {QStringLiteral("Loading\u2026"), QStringLiteral("photo.on.rectangle"), {}};
        case RemoteContentState::accessRemoved:
            // The banner above says what happened and what to do.
            return {QStringLiteral("Access removed"), QStringLiteral("exclamationmark.triangle"), {}};
        case RemoteContentState::searchResults:
        case RemoteContentState::noResults:
        case RemoteContentState::browseGrid:
            break;
    }
    return {};
}

// Newest first and relevance both count as the default order. Relevance with empty filters gives
// false; the same order with one filter set gives true.
bool remoteViewDiffersFromDefault(PhotoSortDTO sort, const LibraryFiltersDTO& filters) {
    return (sort != PhotoSortDTO::captureNewest && sort != PhotoSortDTO::relevance) ||
           filters != LibraryFiltersDTO::empty();
}

// Reads the stored preferences, not the session's effective filters, so a filter the user chose
// can be reset even where it is not in force.
bool RemoteDetailModel::showsResetButton() const {
    if (!session_) return false;
    const auto& preferences = session_->preferences();
    return remoteViewDiffersFromDefault(preferences.sort(), preferences.filters());
}

// --- Photo drop

bool RemoteDetailModel::dropURLs(const QList<QUrl>& urls) {
    assertMainThread(typeName);
    // The drop highlight goes first, so that it also ends when the drop is refused below.
    setImageDropTargeted(false);
    if (urls.size() != 1 || !urls.front().isLocalFile()) {
        report(QStringLiteral("Drop one photo at a time to find similar images."));
        return false;
    }
    // The file may sit on a drive that does not answer: it is examined off the
    // main thread, and a newer drop answers for itself.
    imageDropCheck_.cancel();
    // The handle is kept so that the next drop can cancel this check. The URL is copied into the
    // task, because the list it came from ends with this call.
    imageDropCheck_ = tasks_.start([this, url = urls.front()]() -> ScopedTask<> {
        const bool isImage = co_await ExternalImageQuery::checkSupportedImage(url);
        applyImageDrop(url, isImage);
    });
    // Says only whether Find by Photo is possible at this moment. Whether the file is an image is
    // known later, and applyImageDrop reports that.
    return canSearch() && search_ && helloLists("imageSearch");
}

// Runs after the wait for the file check, so the host's readiness is asked anew here instead of
// being carried over from the drop. Each refusal has its own message.
void RemoteDetailModel::applyImageDrop(const QUrl& url, bool isImage) {
    if (!isImage) {
        report(QStringLiteral("Drop one photo at a time to find similar images."));
        return;
    }
    // Readiness is tested before the feature: a host that is not ready gets "yet", not the advice
    // to update it.
    if (!canSearch()) {
        report(QStringLiteral("Search isn't ready on ") + hostName() + QStringLiteral(" yet."));
        return;
    }
    if (!search_ || !helloLists("imageSearch")) {
        report(QStringLiteral("Update Paxellon on ") + hostName() + QStringLiteral(" to use Find by Photo."));
        return;
    }
    findSimilarToFile(url);
}

// Refuses without a message. A drop has had its reasons reported by applyImageDrop before it gets
// here; a photo from the file panel comes here directly.
void RemoteDetailModel::findSimilarToFile(const QUrl& url) {
    assertMainThread(typeName);
    if (!search_) return;
    if (!canSearch() || !helloLists("imageSearch")) return;
    if (!scope_.isAll()) {
        // Similar photos are sought in the whole library, so the search model is moved before the
        // request is posted; the hook then lets the rest of the tab follow.
        search_->setScope(LibraryScope::all());
        if (hooks_.showScope) hooks_.showScope(LibraryScope::all());
    }
    // The call runs later, so the URL is captured by value.
    postToSearch(
        [url](SearchModel& search, CancellationToken token) { return search.findByImage(url, token); });
}

// Starts from a photo of the host's library, so no local file is involved. The viewer also gets
// here, through the findSimilar callback that openViewer hands it.
void RemoteDetailModel::findSimilarToPhoto(const PhotoDTO& photo) {
    assertMainThread(typeName);
    if (!search_) return;
    if (!scope_.isAll()) {
        search_->setScope(LibraryScope::all());
        if (hooks_.showScope) hooks_.showScope(LibraryScope::all());
    }
    postToSearch(
        [photo](SearchModel& search, CancellationToken token) { return search.findSimilar(photo, token); });
}

// --- Search area

QString RemoteDetailModel::query() const {
    return search_ ? text(search_->query()) : QString();
}

// Typing changes only the model's query. The submitted_ text stays, which is how searchPending can
// tell that the field has moved on.
void RemoteDetailModel::setQuery(const QString& value) {
    assertMainThread(typeName);
    if (search_) search_->setQuery(value.toStdString());
}

bool RemoteDetailModel::canSearch() const {
    return session_ && session_->canSearch();
}

QString RemoteDetailModel::searchPlaceholder() const {
    if (canSearch())
        return QStringLiteral("Describe the photo you\u2019re looking for on ") + hostName() +
               QStringLiteral("\u2026");
    return QStringLiteral("Search isn't available on ") + hostName();
}

bool RemoteDetailModel::searchBusy() const {
    return search_ && (search_->isSearching() || search_->isPreparingImage());
}

// Compares without outer spaces: after submitting "cat", the text "cat " is not pending but "cats"
// is. An empty field is never pending.
bool RemoteDetailModel::searchPending() const {
    const QString trimmed = query().trimmed();
    return !trimmed.isEmpty() && trimmed != submitted_;
}

// With an image subject the error is the similarity banner's title instead, so it is not shown
// twice.
bool RemoteDetailModel::showsErrorLine() const {
    return search_ && search_->lastError() && !search_->imageSubjectName();
}

QString RemoteDetailModel::searchError() const {
    return search_ ? search_->lastErrorText() : QString();
}

bool RemoteDetailModel::showsSimilarityBanner() const {
    return search_ && search_->imageSubjectName().has_value();
}

// An error takes the place of the "Photos like" title. The early return also guarantees that the
// subject name read below has a value.
QString RemoteDetailModel::similarityTitle() const {
    if (!showsSimilarityBanner()) return {};
    if (search_->lastError()) return text(*search_->lastError());
    return QStringLiteral("Photos like ") + text(*search_->imageSubjectName());
}

bool RemoteDetailModel::similarityUnavailable() const {
    return search_ && search_->lastError().has_value();
}

// Suggestions fill the search area only while nothing else claims it: no image subject, no photo
// being prepared and no results. They also need a host that can search now.
bool RemoteDetailModel::showsSuggestions() const {
    return search_ && !showsSimilarityBanner() && !search_->isPreparingImage() && !search_->hasResults() &&
           !search_->suggestions().empty() && canSearch();
}

QStringList RemoteDetailModel::suggestions() const {
    QStringList list;
    if (search_)
        for (const auto& suggestion : search_->suggestions()) list.push_back(text(suggestion));
    return list;
}

// The same three conditions that dropURLs returns and applyImageDrop checks; keep them in step, or
// the button and the drop would disagree.
bool RemoteDetailModel::findByPhotoEnabled() const {
    return canSearch() && search_ && helloLists("imageSearch");
}

// The branches narrow the cause: usable, then ready but without the feature, then not ready at
// all.
QString RemoteDetailModel::findByPhotoHelp() const {
    if (findByPhotoEnabled())
        return QStringLiteral("Choose a photo or drop one here to find similar photos on ") + hostName();
    if (canSearch())
        return QStringLiteral("Update Paxellon on ") + hostName() + QStringLiteral(" to use Find by Photo");
    return QStringLiteral("Search isn't ready on ") + hostName() + QStringLiteral(" yet.");
}

void RemoteDetailModel::submitSearch(const QString& value) {
    assertMainThread(typeName);
    if (!search_ || !canSearch()) return;
    // A text search covers the whole library, not a collection.
    if (scope_.asCollection() && hooks_.showScope) hooks_.showScope(LibraryScope::all());
    // Asked again because the hook runs code outside this class, and a detach during it would
    // clear search_.
    if (!search_) return;
    search_->setQuery(value.toStdString());
    // Trimmed for the comparison in searchPending, while the model gets the text as typed.
    submitted_ = value.trimmed();
    postToSearch([](SearchModel& search, CancellationToken) { return search.submit(); });
    Q_EMIT changed();
}

// Returns the search area and the grid to a fresh start. The counters are raised before syncGrid,
// which hands the new generation to the grid.
void RemoteDetailModel::clearSearch() {
    assertMainThread(typeName);
    if (search_) search_->reset();
    submitted_.clear();
    // Clearing the search field ends selection mode.
    exitSelectionMode();
    // Both are reset directly, not through their setters, so the views hear one change at the end
    // instead of several on the way.
    position_.reset();
    scrollTarget_.reset();
    bumpGeneration();
    bumpScrollTop();
    startSuggestions();
    syncGrid();
    Q_EMIT changed();
}

// Does nothing without a presenter. The panel is awaited, so the main loop keeps running while it
// is open, and an empty answer ends the task without a message.
ScopedTask<> RemoteDetailModel::chooseSearchPhoto() {
    if (!presenter_) co_return;
    PanelPresenter::OpenFilesRequest request;
    request.title = QStringLiteral("Find Similar from Photo");
    request.message = QStringLiteral("Choose a photo to search ") + hostName() +
                      QStringLiteral("'s library. It is not added to the library.");
    request.prompt = QStringLiteral("Find Similar");
    request.allowsMultipleSelection = false;
    const auto chosen = co_await presenter_->chooseFilesToOpen(request);
    if (chosen.empty()) co_return;
    // Checked again there: the host may have lost image search meanwhile.
    findSimilarToFile(QUrl::fromLocalFile(QString::fromStdString(chosen.front())));
}

// Lets a caller that cannot await start the panel: the coroutine is posted to this detail's tasks
// and the call returns at once.
void RemoteDetailModel::chooseSearchPhotoLater() {
    assertMainThread(typeName);
    tasks_.post([this] { return chooseSearchPhoto(); });
}

}  // namespace pax
