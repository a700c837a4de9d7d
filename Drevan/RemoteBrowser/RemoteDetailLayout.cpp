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
#include "Platform/StartOnMainThread.h"

namespace pax {

namespace {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

}  // namespace

QString remoteScopeTitle(const LibraryScope& scope) {
    if (const auto* archive = scope.asArchive()) return text(archive->name);
    if (const auto* folder = scope.asFolder()) return text(FolderTree::folderName(folder->path));
    if (const auto* collection = scope.asCollection()) return text(collection->name);
    return QStringLiteral("All Photos");
}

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
    if (search_) {
        if (search_->isPreparingImage()) return RemoteContentState::preparingImage;
        if (search_->hasResults()) return RemoteContentState::searchResults;
        if (search_->isSearching()) return RemoteContentState::searching;
        if (!search_->completedQuery().empty()) return RemoteContentState::noResults;
    }
    if (browse_) {
        if (browse_->hasLoadedFirstPage() && browse_->photos().empty()) return RemoteContentState::emptyScope;
        if (!browse_->photos().empty()) return RemoteContentState::browseGrid;
        // While the connection is down the banner tells what is wrong.
        if (browse_->lastError() && session_ && session_->state().is(ConnectionState::Case::connected))
            return RemoteContentState::browseError;
    }
    return RemoteContentState::loading;
}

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
        case RemoteContentState::searchResults:
        case RemoteContentState::noResults:
        case RemoteContentState::browseGrid:
            break;
    }
    return {};
}

bool remoteViewDiffersFromDefault(PhotoSortDTO sort, const LibraryFiltersDTO& filters) {
    return (sort != PhotoSortDTO::captureNewest && sort != PhotoSortDTO::relevance) ||
           filters != LibraryFiltersDTO::empty();
}

bool RemoteDetailModel::showsResetButton() const {
    if (!session_) return false;
    const auto& preferences = session_->preferences();
    return remoteViewDiffersFromDefault(preferences.sort(), preferences.filters());
}

// --- Photo drop

bool RemoteDetailModel::dropURLs(const QList<QUrl>& urls) {
    setImageDropTargeted(false);
    if (urls.size() != 1 || !ExternalImageQuery::isSupportedImage(urls.front())) {
        report(QStringLiteral("Drop one photo at a time to find similar images."));
        return false;
    }
    if (!canSearch()) {
        report(QStringLiteral("Search isn't ready on ") + hostName() + QStringLiteral(" yet."));
        return false;
    }
    if (!search_ || !helloLists("imageSearch")) {
        report(QStringLiteral("Update Paxellon on ") + hostName() + QStringLiteral(" to use Find by Photo."));
        return false;
    }
    findSimilarToFile(urls.front());
    return true;
}

void RemoteDetailModel::findSimilarToFile(const QUrl& url) {
    if (!search_) return;
    if (!canSearch() || !helloLists("imageSearch")) return;
    if (!scope_.isAll()) {
        search_->setScope(LibraryScope::all());
        if (hooks_.showScope) hooks_.showScope(LibraryScope::all());
    }
    QPointer<SearchModel> search = search_;
    startOnMainThread([search, url]() -> QCoro::Task<> {
        if (search) co_await search->findByImage(url);
    });
}

// --- Search area

QString RemoteDetailModel::query() const {
    return search_ ? text(search_->query()) : QString();
}

void RemoteDetailModel::setQuery(const QString& value) {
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

bool RemoteDetailModel::searchPending() const {
    const QString trimmed = query().trimmed();
    return !trimmed.isEmpty() && trimmed != submitted_;
}

bool RemoteDetailModel::showsErrorLine() const {
    return search_ && search_->lastError() && !search_->imageSubjectName();
}

QString RemoteDetailModel::searchError() const {
    return search_ ? search_->lastErrorText() : QString();
}

bool RemoteDetailModel::showsSimilarityBanner() const {
    return search_ && search_->imageSubjectName().has_value();
}

QString RemoteDetailModel::similarityTitle() const {
    if (!showsSimilarityBanner()) return {};
    if (search_->lastError()) return text(*search_->lastError());
    return QStringLiteral("Photos like ") + text(*search_->imageSubjectName());
}

bool RemoteDetailModel::similarityUnavailable() const {
    return search_ && search_->lastError().has_value();
}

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

bool RemoteDetailModel::findByPhotoEnabled() const {
    return canSearch() && search_ && helloLists("imageSearch");
}

QString RemoteDetailModel::findByPhotoHelp() const {
    if (findByPhotoEnabled())
        return QStringLiteral("Choose a photo or drop one here to find similar photos on ") + hostName();
    if (canSearch())
        return QStringLiteral("Update Paxellon on ") + hostName() + QStringLiteral(" to use Find by Photo");
    return QStringLiteral("Search isn't ready on ") + hostName() + QStringLiteral(" yet.");
}

void RemoteDetailModel::submitSearch(const QString& value) {
    if (!search_ || !canSearch()) return;
    // A text search covers the whole library, not a collection.
    if (scope_.asCollection() && hooks_.showScope) hooks_.showScope(LibraryScope::all());
    if (!search_) return;
    search_->setQuery(value.toStdString());
    submitted_ = value.trimmed();
    QPointer<SearchModel> search = search_;
    startOnMainThread([search]() -> QCoro::Task<> {
        if (search) co_await search->submit();
    });
    Q_EMIT changed();
}

void RemoteDetailModel::clearSearch() {
    if (search_) search_->reset();
    submitted_.clear();
    // Clearing the search field ends selection mode.
    exitSelectionMode();
    position_.reset();
    scrollTarget_.reset();
    bumpGeneration();
    bumpScrollTop();
    if (search_) {
        QPointer<SearchModel> search = search_;
        startOnMainThread([search]() -> QCoro::Task<> {
            if (search) co_await search->loadSuggestions();
        });
    }
    syncGrid();
    Q_EMIT changed();
}

QCoro::Task<> RemoteDetailModel::chooseSearchPhoto() {
    if (!presenter_) co_return;
    QPointer<RemoteDetailModel> self(this);
    PanelPresenter::OpenFilesRequest request;
    request.title = QStringLiteral("Find Similar from Photo");
    request.message = QStringLiteral("Choose a photo to search ") + hostName() +
                      QStringLiteral("'s library. It is not added to the library.");
    request.prompt = QStringLiteral("Find Similar");
    request.allowsMultipleSelection = false;
    const auto chosen = co_await presenter_->chooseFilesToOpen(request);
    if (!self || chosen.empty()) co_return;
    // Checked again there: the host may have lost image search meanwhile.
    self->findSimilarToFile(QUrl::fromLocalFile(QString::fromStdString(chosen.front())));
}

void RemoteDetailModel::chooseSearchPhotoLater() {
    QPointer<RemoteDetailModel> self(this);
    startOnMainThread([self]() -> QCoro::Task<> {
        if (self) co_await self->chooseSearchPhoto();
    });
}

}  // namespace pax
