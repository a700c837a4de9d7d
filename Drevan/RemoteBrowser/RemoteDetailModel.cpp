/*
 * Keeps the state behind a remote tab's grid and search area in step with its session. A session
 * comes in through setView or attach, which clears the old one with detach, makes the session's
 * parts, announces them and then sets the key of the scope task. That task makes a browse model
 * for the scope, and a search model if there is none yet; their signals lead back to syncGrid,
 * which passes the list shown on to the grid. Filter choices load under a key of their own, and an
 * answer whose key is no longer current is dropped.
 */
#include "RemoteBrowser/RemoteDetailModel.h"

#include "RemoteBrowser/LoaderTilePreviews.h"
#include "RemoteBrowser/RemoteBatchStrip.h"
#include "RemoteBrowser/RemoteDetailPaging.h"
#include "RemoteBrowser/RemoteFilterPopoverModel.h"
#include "RemoteBrowser/RemoteGridModel.h"
#include "RemoteBrowser/RemoteLibraryViewModel.h"
#include "RemoteBrowser/RemoteResultsHeader.h"
#include "RemoteBrowser/RemoteSelection.h"
#include "RemoteBrowser/RemoteSelectionBar.h"
#include "RemoteBrowser/RemoteSidebarModel.h"
#include "RemoteClient/BrowseModel.h"
#include "RemoteClient/HostPreferences.h"
#include "RemoteClient/HostSession.h"
#include "RemoteClient/PreviewLoader.h"
#include "RemoteClient/SearchModel.h"

#include "Store/LibraryStore.h"

#include "Platform/Coroutines.h"
#include "Platform/MainThread.h"

#include <QLoggingCategory>

namespace pax {

namespace {

Q_LOGGING_CATEGORY(lcRemoteDetail, "paxellon.remote.detail")

constexpr const char* typeName = "RemoteDetailModel";

// Gives each kind of scope its own prefix, so an archive and a collection with the same id differ.
// Archive 3 named "Trips" becomes "archive(3,Trips)".
QString scopeKeyText(const LibraryScope& scope) {
    if (const auto* archive = scope.asArchive())
        return QStringLiteral("archive(%1,%2)").arg(archive->id).arg(QString::fromStdString(archive->name));
    // Archive name and path go in with one arg call, so a "%3" inside the name is not taken for
    // the path's place marker.
    if (const auto* folder = scope.asFolder())
        return QStringLiteral("folder(%1,%2,%3)")
            .arg(folder->archiveID)
            .arg(QString::fromStdString(folder->archiveName), QString::fromStdString(folder->path));
    if (const auto* collection = scope.asCollection())
        return QStringLiteral("collection(%1,%2)")
            .arg(collection->id)
            .arg(QString::fromStdString(collection->name));
    return QStringLiteral("all");
}

// Continues at the next turn of the main loop, after the work this turn has
// already handed to it.
struct NextTurn {
    // Never ready, so the coroutine suspends even when it already runs on the main thread; going
    // straight on would lose the wait for the next turn.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        detail::hop(ExecutionContext::mainThread(), handle);
    }
    void await_resume() const noexcept {}
};

}  // namespace

// For the whole library, connection generation 4 and no Photos choice this gives "all-4-nil".
QString RemoteFilterChoiceKey::text() const {
    // An unset choice is written as "nil", because it is a third state and not the same as false.
    const QString include = includePhotosLibrary
                                ? (*includePhotosLibrary ? QStringLiteral("true") : QStringLiteral("false"))
                                : QStringLiteral("nil");
    return scopeKeyText(scope) + QLatin1Char('-') + QString::number(connectedGeneration) + QLatin1Char('-') +
           include;
}

// The popover receives a reference to this object while it is still being built, so its
// constructor must not read the detail's state.
RemoteDetailModel::RemoteDetailModel(QObject* parent)
    : QObject(parent),
      popover_(std::make_unique<RemoteFilterPopoverModel>(*this)),
      scopeTask_(tasks_,
                 [this](LibraryScope scope, CancellationToken token) { return runScopeTask(scope, token); }),
      filterTask_(tasks_, [this](RemoteFilterChoiceKey key, CancellationToken token) {
          return runFilterChoiceTask(std::move(key), token);
      }) {
    // These three are children of the detail and outlive a change of session; detach resets them
    // instead of replacing them. The bar and the header, by contrast, are made anew for each
    // session.
    grid_ = new RemoteGridModel(this);
    selection_ = new RemoteSelection(this);
    strip_ = new RemoteBatchStrip(this);
    // The grid keeps its own copy of the selection, so it is brought up to date before the views
    // are told.
    connect(selection_, &RemoteSelection::changed, this, [this] {
        syncGridSelection();
        Q_EMIT changed();
    });
    connect(selection_, &RemoteSelection::showBatchCollectChanged, this, &RemoteDetailModel::changed);
    connect(selection_, &RemoteSelection::batchNewCollectionNameChanged, this, &RemoteDetailModel::changed);
    strip_->setReport([this](const std::string& text) { report(QString::fromStdString(text)); });
}

// Cuts the connections while the members still exist. QObject would do so only in its own
// destructor, after the members are gone, and a signal sent in between would run a lambda on
// destroyed state.
RemoteDetailModel::~RemoteDetailModel() {
    scopeTask_.cancel();
    filterTask_.cancel();
    for (const auto& connection : connections_) disconnect(connection);
    for (const auto& connection : browseConnections_) disconnect(connection);
    for (const auto& connection : viewConnections_) disconnect(connection);
}

// --- Inputs

RemoteLibraryViewModel* RemoteDetailModel::view() const {
    return view_;
}

// Follows a view through its changes of session. The old view's connections are cut first, so that
// it can no longer move the scope of this detail.
void RemoteDetailModel::setView(RemoteLibraryViewModel* view) {
    assertMainThread(typeName);
    if (view == view_) return;
    for (const auto& connection : viewConnections_) disconnect(connection);
    viewConnections_.clear();
    view_ = view;
    Q_EMIT viewChanged();
    const auto follow = [this] {
        if (!view_) return;
        // Only a different session is attached. Attaching the same one again would throw away the
        // search, the selection and the place in the grid.
        if (view_->session() != session_) {
            QPointer<RemoteLibraryViewModel> view = view_;
            Hooks hooks;
            // The hooks hold the view weakly: called after the view is gone, they do nothing.
            hooks.showScope = [view](const LibraryScope& scope) {
                if (view) view->showScope(scope);
            };
            hooks.report = [view](const QString& text) {
                if (view) view->report(text);
            };
            hooks.present = [view](RemoteViewerContext context) {
                if (view) view->present(std::move(context));
            };
            attach(view_->session(), std::move(hooks), view_->shownScope());
        }
        if (view_->sidebar())
            viewConnections_.push_back(
                connect(view_->sidebar(), &RemoteSidebarModel::selectionChanged, this, [this] {
                    if (view_) setScope(view_->shownScope());
                }));
    };
    if (view_) {
        viewConnections_.push_back(connect(view_, &RemoteLibraryViewModel::sessionChanged, this, follow));
        viewConnections_.push_back(connect(view_, &RemoteLibraryViewModel::startedUp, this, [this] {
            if (view_) setScope(view_->shownScope());
        }));
        // Run once by hand, because a view that already has its session will not signal it again
        // for this detail.
        follow();
    } else {
        // Without a view the detail is emptied: no session, and hooks that do nothing.
        attach(nullptr, {});
    }
}

QObject* RemoteDetailModel::store() const {
    return store_;
}

void RemoteDetailModel::setStore(QObject* store) {
    assertMainThread(typeName);
    if (store == store_) return;
    store_ = store;
    if (auto* library = qobject_cast<LibraryStore*>(store)) setPanelPresenter(library->panelPresenter());
    Q_EMIT storeChanged();
}

// Store and session may come in either order: an existing bar is told here, and one made later
// takes the presenter from makeSessionParts.
void RemoteDetailModel::setPanelPresenter(PanelPresenter* presenter) {
    assertMainThread(typeName);
    presenter_ = presenter;
    if (bar_) bar_->setPresenter(presenter);
}

BrowseModel* RemoteDetailModel::browse() const {
    return browse_;
}
SearchModel* RemoteDetailModel::search() const {
    return search_;
}

QObject* RemoteDetailModel::sessionObject() const {
    return session_.get();
}
QObject* RemoteDetailModel::browseObject() const {
    return browse_.data();
}
QObject* RemoteDetailModel::searchObject() const {
    return search_.data();
}

// Without a session the default access applies.
RemoteTabAccess RemoteDetailModel::access() const {
    return session_ ? RemoteTabAccess::forSession(*session_) : RemoteTabAccess{};
}

// Takes the detail back to its state without models. Tasks are cancelled and connections cut
// before anything is deleted, so no reaction runs on half-cleared state. The session, hooks and
// scope stay as they are, for attach to replace.
void RemoteDetailModel::detach() {
    scopeTask_.cancel();
    filterTask_.cancel();
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
    for (const auto& connection : browseConnections_) disconnect(connection);
    browseConnections_.clear();
    if (pumpTask_) pumpTask_->cancel();
    pumpTask_.reset();
    // Deleted later, because one of the model's own signals may have led here. The pointers are
    // cleared at once, so nothing below can use the old models.
    if (browse_) browse_->deleteLater();
    if (search_) search_->deleteLater();
    browse_ = nullptr;
    search_ = nullptr;
    // The next list belongs to another model, so its revision must not be compared with the one
    // remembered here.
    forgetGridSource();
    // A different tab is a different detail with fresh state.
    submitted_.clear();
    searchFocused_ = false;
    scrollTarget_.reset();
    position_.reset();
    showingFilters_ = false;
    filterOptions_ = {};
    filterOptionsError_.reset();
    isImageDropTargeted_ = false;
    selection_->exitSelectionMode();
    selection_->setShowBatchCollect(false);
    selection_->setBatchNewCollectionName({});
    browseCount_.reset();
    // The paging task of the old session ends by its own rules; it reads no list of the new one.
    pager_.reset();
    if (bar_) bar_->deleteLater();
    if (header_) header_->deleteLater();
    bar_ = nullptr;
    header_ = nullptr;
    strip_->follow(nullptr);
}

void RemoteDetailModel::attach(std::shared_ptr<HostSession> session, Hooks hooks, LibraryScope scope) {
    assertMainThread(typeName);
    // Runs while session_ still holds the old session, so its connections are cut before the
    // detail lets go of it.
    detach();
    session_ = std::move(session);
    hooks_ = std::move(hooks);
    scope_ = std::move(scope);
    // The bar, header and pager belong to the session: made before the views hear of it.
    if (session_) makeSessionParts();
    // Browse and search are null at this point, and the signals tell the views so. The new models
    // are announced by runScopeTask.
    Q_EMIT sessionChanged();
    Q_EMIT browseChanged();
    Q_EMIT searchChanged();
    if (session_) {
        // The watched values start from what holds now: reactions run on changes only.
        helloFilters_ = helloLists("libraryFilters");
        helloRelevance_ = helloLists("searchRelevance");
        helloSnapshots_ = helloLists("searchSnapshots");
        sortsSearch_ = session_->sortsSearch();
        effectiveFilters_ = session_->effectiveFilters();
        canEdit_ = access().canEditCollections;
        // Hands the scope to runScopeTask, which makes the models. The session has to be in place
        // before this, since the task ends at once without one.
        scopeTask_.setKey(scope_);
        // Connected only after the watched values above are recorded; otherwise the first signal
        // would be compared with the last session's values.
        connectReactions();
        refreshFilterChoiceKey();
    }
    syncGrid();
    Q_EMIT changed();
}

void RemoteDetailModel::makeSessionParts() {
    // The pager and the bar are this detail's: what they call of it never outlives it.
    const std::weak_ptr<HostSession> weakSession = session_;
    // The lists a paging task reads are this detail's models for this session, while it lasts.
    const auto owned = [this, weakSession] {
        // False as soon as another session is attached, even if something else keeps the old one
        // alive. A late paging task then gets null instead of the new session's models.
        return !weakSession.expired() && session_ == weakSession.lock();
    };
    // The pager asks for the models through functions, because the browse model is replaced with
    // each change of place and a stored pointer would go stale.
    pager_ = std::make_unique<RemoteGridPager>(
        std::make_shared<ModelPagingLists>(
            weakSession, [this, owned]() -> BrowseModel* { return owned() ? browse() : nullptr; },
            [this, owned]() -> SearchModel* { return owned() ? search() : nullptr; }),
        session_->time());

    RemoteSelectionBar::Inputs inputs;
    inputs.session = session_;
    inputs.selection = selection_;
    inputs.presenter = presenter_;
    // Photos and browse model are fetched when the bar asks, so it sees the list shown at that
    // moment and not the one from its creation.
    inputs.visiblePhotos = [this] { return visiblePhotos(); };
    inputs.browse = [this]() -> BrowseModel* { return browse(); };
    inputs.report = [this](const std::string& text) { report(QString::fromStdString(text)); };
    bar_ = new RemoteSelectionBar(std::move(inputs), this);
    bar_->setScope(scope_);
    bar_->setAccess(access());

    header_ = new RemoteResultsHeaderModel(session_, this);
    strip_->follow(session_);
}

void RemoteDetailModel::setScope(LibraryScope scope) {
    assertMainThread(typeName);
    // An equal scope changes nothing; going on would end the selection and lose the place in the
    // grid.
    if (scope == scope_) return;
    // A place renamed on the host keeps its grid, search and selection; only its names change.
    const bool renamed = scope.samePlace(scope_);
    scope_ = std::move(scope);
    if (bar_) bar_->setScope(scope_);
    if (renamed) {
        // The scope task keeps its key here, so nothing is loaded again: a collection renamed from
        // "Summer" to "Lake" keeps its models and gets a new title.
        grid_->setScope(scope_);
        Q_EMIT changed();
        return;
    }
    if (session_) {
        scopeTask_.setKey(scope_);
        // The scope is part of the filter choice key, so the choices have to follow it.
        refreshFilterChoiceKey();
    }
    syncGrid();
    Q_EMIT changed();
}

// --- Scope task

ScopedTask<> RemoteDetailModel::runScopeTask(LibraryScope scope, CancellationToken token) {
    // The only check needed: the body never awaits, so once past this line it runs to its end in
    // one go and the session cannot change halfway.
    if (token.isCancelled() || !session_) co_return;
    // 1. A new browse model for the scope.
    for (const auto& connection : browseConnections_) disconnect(connection);
    browseConnections_.clear();
    if (browse_) browse_->deleteLater();
    // The old model was disconnected above, so a signal it still sends before its deletion cannot
    // reach the new scope's grid.
    browse_ = new BrowseModel(session_, scope, {}, this);
    // Revisions belong to one model. If the old number were kept, syncGridPhotos could take the
    // new model's equal number for an unchanged list and leave the old photos standing.
    forgetGridSource();
    // Connected and announced before the reload below, so that not even its first signals are
    // missed.
    connectBrowse();
    Q_EMIT browseChanged();
    browse_->reloadPreservingIfUnchanged();
    // 2. The search model is made once.
    if (!search_) {
        // Kept for as long as the session is attached, so a typed query survives a move from one
        // archive or folder to another.
        search_ = new SearchModel(session_, false, {}, this);
        connectSearch();
        if (header_) header_->setSearch(search_);
        Q_EMIT searchChanged();
    }
    // 3. A collection's search covers the whole library and starts empty.
    if (scope.asCollection()) {
        // The reset comes with clearing submitted_, or searchPending would go on comparing with a
        // query that is gone.
        search_->reset();
        search_->setScope(LibraryScope::all());
        submitted_.clear();
    } else {
        search_->setScope(scope);
    }
    // 4.–6.
    selection_->exitSelectionMode();
    // Index positions mean nothing in another scope's list, so both are dropped and the grid is
    // rebuilt and sent to its top.
    position_.reset();
    scrollTarget_.reset();
    bumpGeneration();
    bumpScrollTop();
    // 7.
    startSuggestions();
    // 8.
    searchFocused_ = session_->canSearch();
    // The first comparison for the new model. The count may equal the old scope's, which is why
    // the generation was raised above in any case.
    watchBrowseCount();
    refreshFilterChoiceKey();
    syncGrid();
    Q_EMIT changed();
    co_return;
}

void RemoteDetailModel::startSuggestions() {
    postToSearch([](SearchModel& search, CancellationToken) { return search.loadSuggestions(); });
}

void RemoteDetailModel::postToSearch(std::function<QCoro::Task<>(SearchModel&, CancellationToken)> call) {
    // The posted call runs later, when a detach may have deleted the model. The weak pointer is
    // checked again just before the call, and a vanished model makes it a quiet no-op.
    const QPointer<SearchModel> search = search_;
    if (!search) return;
    tasks_.post([search, call = std::move(call)](CancellationToken token) -> ScopedTask<> {
        if (search) co_await call(*search, token);
    });
}

// --- Reactions

void RemoteDetailModel::connectReactions() {
    auto* session = session_.get();
    auto& preferences = session_->preferences();
    // The generation is also part of the filter choice key, so a new connection asks for the
    // choices again.
    connections_.push_back(connect(session, &HostSession::connectedGenerationChanged, this, [this] {
        reconnected();
        refreshFilterChoiceKey();
    }));
    connections_.push_back(connect(&preferences, &HostPreferences::filtersChanged, this, [this] {
        applyFiltersToModels();
        const auto effective = session_->effectiveFilters();
        if (effective != effectiveFilters_) {
            // Remembered here as well, so that watchHello later compares with the filters now in
            // force and does not apply them as new.
            effectiveFilters_ = effective;
            applyFiltersToModels();
        }
        refreshFilterChoiceKey();
        Q_EMIT changed();
    }));
    connections_.push_back(
        connect(&preferences, &HostPreferences::sortChanged, this, [this] { Q_EMIT changed(); }));
    connections_.push_back(connect(session, &HostSession::hostHelloChanged, this, [this] { watchHello(); }));
    // watchHello makes the same comparison. Whichever signal comes first tells the search model,
    // and the other finds the value already recorded.
    connections_.push_back(connect(session, &HostSession::hostSortsSearchChanged, this, [this] {
        const bool sorts = session_->sortsSearch();
        if (sorts != sortsSearch_) {
            sortsSearch_ = sorts;
            if (search_) search_->applySortChange();
        }
        Q_EMIT changed();
    }));
    connections_.push_back(connect(session, &HostSession::collectionEditingGrantedChanged, this, [this] {
        const bool can = access().canEditCollections;
        if (can == canEdit_) return;
        canEdit_ = can;
        // Losing the right to edit closes the batch collect panel, which would otherwise stay open
        // on an action no longer granted. Gaining it opens nothing.
        if (!can) selection_->setShowBatchCollect(false);
        if (bar_) bar_->setAccess(access());
        Q_EMIT changed();
    }));
    // These three have nothing to update in this class. The views read the values through getters,
    // so it is enough to announce a change.
    const auto notify = [this] { Q_EMIT changed(); };
    connections_.push_back(connect(session, &HostSession::stateChanged, this, notify));
    connections_.push_back(connect(session, &HostSession::hostChanged, this, notify));
    connections_.push_back(connect(session, &HostSession::snapshotChanged, this, notify));
}

// Compares what the host now announces with the remembered values and acts only on the
// differences. A hello that adds just "searchSnapshots" leads to one applyCapabilityChange; one
// that repeats the old values only sends changed.
void RemoteDetailModel::watchHello() {
    const bool filters = helloLists("libraryFilters");
    const bool relevance = helloLists("searchRelevance");
    const bool snapshots = helloLists("searchSnapshots");
    const auto effective = session_->effectiveFilters();
    if (effective != effectiveFilters_) {
        effectiveFilters_ = effective;
        applyFiltersToModels();
    }
    if (filters != helloFilters_) {
        helloFilters_ = filters;
        applyFiltersToModels();
        // Feature support is not part of the filter choice key, so refreshing the key would start
        // nothing. The load is posted directly, and it ends at once if the feature has gone.
        tasks_.post([this](CancellationToken token) { return loadFilterChoices(token); });
    }
    if (relevance != helloRelevance_) {
        helloRelevance_ = relevance;
        if (search_) search_->applyCapabilityChange();
    }
    if (snapshots != helloSnapshots_) {
        helloSnapshots_ = snapshots;
        if (search_) search_->applyCapabilityChange();
    }
    const bool sorts = session_->sortsSearch();
    if (sorts != sortsSearch_) {
        sortsSearch_ = sorts;
        if (search_) search_->applySortChange();
    }
    Q_EMIT changed();
}

void RemoteDetailModel::applyFiltersToModels() {
    if (browse_) browse_->applyPreferenceChange();
    if (search_) search_->applyFilterChange();
}

// A browse model that never got its first page has nothing to resume and loads from the start; one
// with pages picks up where it was. Suggestions are asked for again too, since an earlier request
// may have met a lost connection.
void RemoteDetailModel::reconnected() {
    if (browse_) {
        if (!browse_->hasLoadedFirstPage())
            browse_->reloadPreservingIfUnchanged();
        else
            browse_->resumeAfterReconnect();
    }
    if (search_) search_->resumeAfterReconnect();
    session_->previews().retryUnavailable();
    startSuggestions();
}

void RemoteDetailModel::connectBrowse() {
    const auto notify = [this] { Q_EMIT changed(); };
    auto* browse = browse_.data();
    browseConnections_.push_back(connect(browse, &BrowseModel::photosChanged, this, [this] {
        // Must come before syncGrid: if the list emptied, it raises the generation that syncGrid
        // then passes to the grid.
        watchBrowseCount();
        syncGrid();
        Q_EMIT changed();
    }));
    browseConnections_.push_back(connect(browse, &BrowseModel::itemCountChanged, this, [this] {
        syncGrid();
        Q_EMIT changed();
    }));
    browseConnections_.push_back(connect(browse, &BrowseModel::hasLoadedFirstPageChanged, this, notify));
    browseConnections_.push_back(connect(browse, &BrowseModel::lastErrorChanged, this, notify));
    browseConnections_.push_back(connect(browse, &BrowseModel::isLoadingChanged, this, notify));
}

// No model and an empty list are different counts, so the change from one to the other is noticed.
// A list going from 120 to 200 photos only updates the count, 120 to 0 also raises the generation,
// and 0 to 0 returns early.
void RemoteDetailModel::watchBrowseCount() {
    const std::optional<std::size_t> count =
        browse_ ? std::optional<std::size_t>(browse_->photos().size()) : std::nullopt;
    if (count == browseCount_) return;
    browseCount_ = count;
    // A list that emptied (or went) makes the grid drop its cells; one that grows does not.
    if (!count || *count == 0) bumpGeneration();
}

// These connections are kept in no list, unlike the browse ones: the search model is not replaced
// when the scope changes, and they end with it.
void RemoteDetailModel::connectSearch() {
    auto* search = search_.data();
    const auto notify = [this] { Q_EMIT changed(); };
    // In a collection, filterOptionsScope depends on whether a search runs or has results, so
    // these signals can move the filter choices between the collection and the whole library.
    const auto scopeMayMove = [this] {
        refreshFilterChoiceKey();
        syncGrid();
        Q_EMIT changed();
    };
    // A new search intent means a different list: the generation is raised before syncGrid so that
    // the cells are rebuilt, and selected photos from the former list are let go.
    connect(search, &SearchModel::intentRevisionChanged, this, [this] {
        bumpGeneration();
        bumpScrollTop();
        clearSelection();
        syncGrid();
        Q_EMIT changed();
    });
    connect(search, &SearchModel::rankedIDsChanged, this, scopeMayMove);
    connect(search, &SearchModel::resultsChanged, this, scopeMayMove);
    connect(search, &SearchModel::isSearchingChanged, this, scopeMayMove);
    connect(search, &SearchModel::snapshotInfoChanged, this, [this] {
        syncGrid();
        Q_EMIT changed();
    });
    connect(search, &SearchModel::queryChanged, this, notify);
    connect(search, &SearchModel::imageSubjectNameChanged, this, notify);
    connect(search, &SearchModel::isPreparingImageChanged, this, notify);
    connect(search, &SearchModel::suggestionsChanged, this, notify);
    connect(search, &SearchModel::lastErrorChanged, this, notify);
    connect(search, &SearchModel::completedQueryChanged, this, notify);
}

// --- Filter choices

void RemoteDetailModel::refreshFilterChoiceKey() {
    // Cheap to call after anything that might matter: the key is worked out from current state, so
    // callers need not know which part of it changed.
    if (!session_) return;
    filterTask_.setKey(filterChoiceKey());
}

RemoteFilterChoiceKey RemoteDetailModel::filterChoiceKey() const {
    RemoteFilterChoiceKey key;
    key.scope = filterOptionsScope();
    key.connectedGeneration = session_ ? session_->connectedGeneration() : 0;
    if (session_) key.includePhotosLibrary = session_->preferences().filters().includePhotosLibrary;
    return key;
}

// The key passed in goes unused, because state may move during the wait; loadFilterChoices works
// out the current key itself.
ScopedTask<> RemoteDetailModel::runFilterChoiceTask(RemoteFilterChoiceKey, CancellationToken token) {
    // Asked a turn later: a scope change sends its first page in the coming
    // turn, and the host, answering one request after another, answers that
    // page first instead of working out the scope's filter choices before it.
    co_await NextTurn{};
    co_await loadFilterChoices(token);
}

// Asks the host for the choices that fit the current key and stores them only if that key still
// holds when the answer comes. It is also posted by watchHello, outside the keyed task, so it
// makes its own checks.
ScopedTask<> RemoteDetailModel::loadFilterChoices(CancellationToken token) {
    if (!session_ || !helloLists("libraryFilters")) co_return;
    const RemoteFilterChoiceKey asked = filterChoiceKey();
    // The copy keeps the session alive across the wait and lets the check below notice that
    // another one was attached meanwhile.
    auto session = session_;
    std::optional<FilterOptionsDTO> answer;
    bool failed = false;
    try {
        answer = co_await session->filterOptions(asked.scope);
    } catch (const CancelledError&) {
        // A cancelled request is no failure: it leaves the choices and any earlier error text as
        // they were.
        co_return;
    } catch (const std::exception& error) {
        qCDebug(lcRemoteDetail) << "filter choices failed:" << error.what();
        // Only noted here, so that a failure passes the same check as an answer. An error for a
        // scope already left is not shown.
        failed = true;
    }
    // Only while the scope, the connection and the Photos choice are the ones asked about.
    if (token.isCancelled() || session_ != session || filterChoiceKey() != asked) co_return;
    if (failed) {
        // The choices loaded before stay in place beside the error text.
        filterOptionsError_ = QStringLiteral("Couldn't load filter choices. Reopen Filter to try again.");
    } else {
        // The answer surely has a value here, since the request either assigned it or set failed.
        filterOptions_ = std::move(*answer);
        filterOptionsError_.reset();
    }
    Q_EMIT changed();
}

// --- State

void RemoteDetailModel::clearSelection() {
    selection_->clearSelectedPhotos();
}

// The one way from the models to the grid. Call it after a change to the list, its count or the
// scope, and after any bumpGeneration, as the grid hears of a new generation nowhere else.
void RemoteDetailModel::syncGrid() {
    grid_->setScope(scope_);
    // This is the size of the whole list, which can exceed the photos loaded so far; the rows
    // beyond them are placeholders.
    grid_->setVisibleCount(visibleCount());
    syncGridPhotos();
    syncGridSelection();
    // Last: a new generation rebuilds every cell from the values above.
    grid_->setGeneration(generation_);
}

void RemoteDetailModel::syncGridPhotos() {
    // Decided by the same test as visibleCount, so the photos and the count in the grid come from
    // the same list.
    const GridSource source =
        showsSearchResults() ? GridSource::search : (browse_ ? GridSource::browse : GridSource::none);
    const std::uint64_t revision = source == GridSource::search   ? search_->resultsRevision()
                                   : source == GridSource::browse ? browse_->photosRevision()
                                                                  : 0;
    // The list shown changes a page at a time: when the grid saw the change
    // before the latest one, only the rows from where that change began are
    // handed over. Anything else reads the list whole.
    std::size_t from = 0;
    // Example: the grid holds 200 rows at revision 7 and the list is now at 8 with 150 rows kept,
    // so handing over starts at row 150. At revision 9 a change was missed, the kept rows describe
    // only the last one, and from stays 0.
    if (source == gridSource_ && source != GridSource::none) {
        if (revision == gridRevision_) return;
        if (revision == gridRevision_ + 1)
            from = source == GridSource::search ? search_->resultsKeptRows() : browse_->photosKeptRows();
    }
    // The grid may hold fewer rows than the model kept; starting past its end would leave a gap.
    from = std::min(from, grid_->photos().size());
    gridSource_ = source;
    gridRevision_ = revision;
    switch (source) {
        case GridSource::search: {
            const std::vector<PhotoDTO>& results = search_->results();
            // Only the tail is copied. The inner limit keeps the start inside the results: with
            // from at 100 and 60 results the tail is empty instead of beginning past the end.
            grid_->replacePhotos(
                from, std::vector<PhotoDTO>(results.begin() + std::ptrdiff_t(std::min(from, results.size())),
                                            results.end()));
            break;
        }
        case GridSource::browse:
            // Here the whole list goes along with the start row, whereas the search case cuts the
            // tail itself.
            grid_->replacePhotos(from, browse_->photos());
            break;
        case GridSource::none:
            grid_->replacePhotos(0, std::vector<PhotoDTO>{});
            break;
    }
}

// With the source set to none, the next sync of a real list sees a change of source and reads it
// from row 0, whatever its revision.
void RemoteDetailModel::forgetGridSource() {
    gridSource_ = GridSource::none;
    gridRevision_ = 0;
}

void RemoteDetailModel::syncGridSelection() {
    grid_->setSelection(selection_->selectedIDs(), selection_->isSelecting());
}

// --- Grid, paging, selection and batches

TilePreviewSource* RemoteDetailModel::previews() const {
    return session_ ? tilePreviewsOf(*session_) : nullptr;
}

void RemoteDetailModel::itemDisplayed(int index) {
    assertMainThread(typeName);
    // There is no pager without a session, and the grid may still report a row while it is being
    // emptied.
    if (pager_) pager_->itemDisplayed(index);
}

void RemoteDetailModel::pumpTowards(int index) {
    assertMainThread(typeName);
    if (pager_) pager_->pumpTowards(index);
}

void RemoteDetailModel::handleTileClick(int index, int modifiers) {
    assertMainThread(typeName);
    // The grid's own copy of the list shown: a click reads it without copying the list again.
    const std::vector<PhotoDTO>& photos = grid_->photos();
    // A placeholder has no photo to open or select.
    if (index < 0 || std::size_t(index) >= photos.size()) return;
    // Copied, so that the photo handed to the viewer does not depend on the grid keeping this
    // list.
    const PhotoDTO photo = photos[std::size_t(index)];
    const auto outcome =
        selection_->handleTileClick(photo, index, photos, RemoteSelection::Modifiers::fromQt(modifiers));
    // The selection decides what a click means, and only this outcome needs more work from the
    // detail.
    if (outcome == RemoteSelection::ClickOutcome::openViewer) openViewer(photo, index);
}

// Packs the models, scope and snapshot the viewer needs and hands the result to the view's hook.
// Without a session or a hook nothing opens.
void RemoteDetailModel::openViewer(const PhotoDTO& photo, std::int64_t index) {
    assertMainThread(typeName);
    if (!session_ || !hooks_.present) return;
    // The viewer may outlive the detail.
    QPointer<RemoteDetailModel> self(this);
    RemoteViewerOpening opening;
    opening.browse = browse_;
    opening.search = search_;
    opening.scope = scope_;
    opening.snapshot = session_->snapshot();
    // On return the grid takes the viewer's last photo as its position and is asked to scroll
    // there, so the user comes back to what was shown last.
    opening.returnToIndex = [self](std::int64_t shown) {
        if (!self) return;
        self->setPosition(int(shown));
        self->setScrollTarget(int(shown));
    };
    opening.findSimilar = [self](const PhotoDTO& similar) {
        if (self) self->findSimilarToPhoto(similar);
    };
    opening.time = session_->time();
    hooks_.present(openRemoteViewer(opening, photo, index));
}

void RemoteDetailModel::exitSelectionMode() {
    assertMainThread(typeName);
    selection_->exitSelectionMode();
}

// Only counts. The grid learns of it at the next syncGrid, so raise the generation before that
// call, not after it.
void RemoteDetailModel::bumpGeneration() {
    ++generation_;
}

// Sends no signal of its own; callers emit changed once they are done.
void RemoteDetailModel::bumpScrollTop() {
    ++scrollTopToken_;
}

// The return on an equal value keeps a view that writes back what it has just read from setting
// off an endless round of changes.
void RemoteDetailModel::setSearchFocused(bool focused) {
    assertMainThread(typeName);
    if (focused == searchFocused_) return;
    searchFocused_ = focused;
    Q_EMIT changed();
}

// A request to scroll that stands until the grid answers through gridReportedTarget.
void RemoteDetailModel::setScrollTarget(std::optional<int> index) {
    assertMainThread(typeName);
    if (index == scrollTarget_) return;
    scrollTarget_ = index;
    Q_EMIT changed();
}

void RemoteDetailModel::setPosition(std::optional<int> index) {
    assertMainThread(typeName);
    if (index == position_) return;
    position_ = index;
    Q_EMIT changed();
}

// Clears the request once served. If it stayed, asking for the same index again would count as no
// change, and the grid would not scroll.
void RemoteDetailModel::gridReportedTarget() {
    assertMainThread(typeName);
    setScrollTarget(std::nullopt);
}

// Records where the grid is and leaves the scroll target alone, so the user's own scrolling does
// not turn into a request to scroll.
void RemoteDetailModel::gridShowed(int index) {
    assertMainThread(typeName);
    setPosition(index);
}

void RemoteDetailModel::setShowingFilters(bool shown) {
    assertMainThread(typeName);
    if (shown == showingFilters_) return;
    showingFilters_ = shown;
    // The sections start closed each time the popover opens.
    if (shown) popover_->collapseAll();
    Q_EMIT changed();
}

void RemoteDetailModel::setImageDropTargeted(bool targeted) {
    assertMainThread(typeName);
    if (targeted == isImageDropTargeted_) return;
    isImageDropTargeted_ = targeted;
    Q_EMIT changed();
}

const std::set<std::int64_t>& RemoteDetailModel::selectedIDs() const {
    return selection_->selectedIDs();
}

// The selection takes its ids, anchor and armed flag in one call, so this setter and the two for
// the other parts pass the current values along for what they do not change.
void RemoteDetailModel::setSelectedIDs(std::set<std::int64_t> ids) {
    assertMainThread(typeName);
    selection_->set(std::move(ids), selection_->selectionAnchor(), selection_->selectionArmed());
}

std::optional<std::int64_t> RemoteDetailModel::selectionAnchor() const {
    return selection_->selectionAnchor();
}

void RemoteDetailModel::setSelectionAnchor(std::optional<std::int64_t> index) {
    assertMainThread(typeName);
    selection_->set(selection_->selectedIDs(), index, selection_->selectionArmed());
}

bool RemoteDetailModel::selectionArmed() const {
    return selection_->selectionArmed();
}

void RemoteDetailModel::setSelectionArmed(bool armed) {
    assertMainThread(typeName);
    selection_->set(selection_->selectedIDs(), selection_->selectionAnchor(), armed);
}

bool RemoteDetailModel::isSelecting() const {
    return selection_->isSelecting();
}

bool RemoteDetailModel::showBatchCollect() const {
    return selection_->showBatchCollect();
}

void RemoteDetailModel::setShowBatchCollect(bool shown) {
    assertMainThread(typeName);
    selection_->setShowBatchCollect(shown);
}

QString RemoteDetailModel::batchNewCollectionName() const {
    return selection_->batchNewCollectionName();
}

void RemoteDetailModel::setBatchNewCollectionName(const QString& name) {
    assertMainThread(typeName);
    selection_->setBatchNewCollectionName(name);
}

// Ends the earlier pump before the new one takes its place, so two do not run side by side.
// Setting the same source again cancels nothing, and null just stops the current one.
void RemoteDetailModel::setPumpTask(std::shared_ptr<CancellationSource> task) {
    if (pumpTask_ && pumpTask_ != task) pumpTask_->cancel();
    pumpTask_ = std::move(task);
}

// --- Derived values

bool RemoteDetailModel::showsSearchResults() const {
    // The one test that decides between search results and the browse list, for the photos, the
    // count and the grid alike.
    return search_ && search_->hasResults();
}

// Builds a fresh vector on each call. For frequent reads use the grid's own list, as
// handleTileClick does.
std::vector<PhotoDTO> RemoteDetailModel::visiblePhotos() const {
    if (showsSearchResults()) return search_->results();
    return browse_ ? browse_->photos().toVector() : std::vector<PhotoDTO>{};
}

// Counts the whole list and not the loaded part, so it can be larger than the size of
// visiblePhotos. It is 0 before there is a browse model.
std::int64_t RemoteDetailModel::visibleCount() const {
    if (showsSearchResults()) return search_->totalCount();
    return browse_ ? browse_->itemCount() : 0;
}

LibraryScope RemoteDetailModel::filterOptionsScope() const {
    // A search started from a collection covers the whole library.
    if (scope_.asCollection() && search_ && (search_->hasResults() || search_->isSearching()))
        return LibraryScope::all();
    // An archive or a folder keeps its own scope even during a search, because the search there
    // stays within it.
    return scope_;
}

// Without a session, or before the host has said hello, no feature counts as present. Callers need
// no separate check, and watchHello reacts once the hello comes.
bool RemoteDetailModel::helloLists(const char* feature) const {
    if (!session_) return false;
    const auto hello = session_->hostHello();
    return hello && hello->features.contains(feature);
}

void RemoteDetailModel::report(const QString& text) const {
    // Without a hook, as after the view was taken away, the message is dropped.
    if (hooks_.report) hooks_.report(text);
}

QString RemoteDetailModel::hostName() const {
    return session_ ? QString::fromStdString(session_->hostName()) : QString();
}

}  // namespace pax
