#include "Detail/LibraryDetailPane.h"

#include "Browse/BrowsePager.h"
#include "Browse/DetailLibraryReads.h"
#include "Browse/MediaGridModel.h"
#include "Detail/DetailBatchActions.h"
#include "Detail/DetailContentState.h"
#include "Detail/DetailPaneActions.h"
#include "Detail/DetailSortMenu.h"
#include "Detail/DetailToolbarModel.h"
#include "Detail/FilterPopoverModel.h"
#include "Detail/GroupingPopoverModel.h"
#include "Detail/LibraryDetailController.h"
#include "Embeddings/MobileCLIPEmbedder.h"
#include "LibraryWindow/LibraryWindowModel.h"
#include "Platform/Error.h"
#include "Platform/Logging.h"
#include "Search/SearchViewModel.h"
#include "Shell/SoftwareUpdateController.h"
#include "Store/AppSettings.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryStore.h"
#include "Store/ViewerContext.h"

#include <QDir>

#include <variant>

namespace pax {

namespace {

QString contentName(DetailContent content) {
    switch (content) {
        case DetailContent::nothing:
            return QStringLiteral("nothing");
        case DetailContent::search:
            return QStringLiteral("search");
        case DetailContent::browseGrid:
            return QStringLiteral("browseGrid");
        case DetailContent::loading:
        case DetailContent::collectionNoMatch:
        case DetailContent::collectionEmpty:
        case DetailContent::nothingHere:
            break;
    }
    return QStringLiteral("message");
}

std::optional<QString> subjectName(const SearchViewModel& search) {
    const auto& subject = search.similarSubject();
    if (!subject) return std::nullopt;
    if (const auto* photo = std::get_if<SimilarSearchSubject::LibraryPhoto>(&subject->value))
        return QString::fromStdString(photo->photo.fileName);
    // Only the file's name, never its folder.
    const QString name = std::get<SimilarSearchSubject::ExternalFile>(subject->value).name;
    return name.section(QLatin1Char('/'), -1);
}

}  // namespace

struct LibraryDetailPane::Header {
    SearchHeaderState state;
};

LibraryDetailPane::LibraryDetailPane(QObject* parent) : QObject(parent) {}

LibraryDetailPane::~LibraryDetailPane() {
    releaseControls();
}

void LibraryDetailPane::releaseControls() {
    // The handlers and controls go before the model they watch.
    for (const auto& connection : storeConnections_) disconnect(connection);
    storeConnections_.clear();
    controller_.reset();
    batch_.reset();
    grouping_.reset();
    filters_.reset();
    sortMenu_.reset();
    toolbar_.reset();
    selection_.reset();
}

QObject* LibraryDetailPane::window() const {
    return window_;
}

void LibraryDetailPane::setWindow(QObject* window) {
    auto* libraryWindow = qobject_cast<LibraryWindowModel*>(window);
    if (libraryWindow == window_ || model_) return;
    if (window_) disconnect(window_, nullptr, this, nullptr);
    window_ = libraryWindow;
    Q_EMIT windowChanged();
    if (!window_) return;
    // The window may be given its store only after the pane has loaded.
    connect(window_, &LibraryWindowModel::storeChanged, this, &LibraryDetailPane::setUpOverWindowStore);
    // The pane's model reads the window's history to its end; a window may go first.
    connect(window_, &LibraryWindowModel::closing, this, &LibraryDetailPane::releaseWindowModel);
    setUpOverWindowStore();
}

void LibraryDetailPane::releaseWindowModel() {
    if (!ownedModel_) return;
    releaseControls();
    if (watchedSearch_) disconnect(watchedSearch_, nullptr, this, nullptr);
    watchedSearch_ = nullptr;
    delete browseGrid_;
    delete searchGrid_;
    model_ = nullptr;
    ownedModel_.reset();
    ownedActions_.reset();
    reads_.reset();
    Q_EMIT controlsChanged();
    Q_EMIT modelChanged();
    Q_EMIT stateChanged();
}

void LibraryDetailPane::setUpOverWindowStore() {
    if (model_ || !window_ || !window_->store()) return;
    store_ = window_->store();
    LibraryStore& store = *store_;
    reads_ = std::make_unique<StoreDetailReads>(store);
    ownedModel_ = std::make_unique<BrowsePager>(*reads_, store.settings(), window_->history(), store);
    attach(*ownedModel_);
    attachControls(store);

    auto& model = *ownedModel_;
    // The dropped image is the window's: each side follows the other.
    model.setDroppedSimilarityImage(window_->droppedSimilarityImage());
    connect(window_, &LibraryWindowModel::droppedSimilarityImageChanged, this, [this] {
        if (window_ && model_) model_->setDroppedSimilarityImage(window_->droppedSimilarityImage());
    });
    connect(&model, &BrowsePager::droppedSimilarityImageChanged, this, [this] {
        if (window_ && model_ && window_->droppedSimilarityImage() != model_->droppedSimilarityImage())
            window_->setDroppedSimilarityImage(model_->droppedSimilarityImage());
    });
    connect(window_, &LibraryWindowModel::selectionChanged, this, &LibraryDetailPane::showWindowSelection);
    // The grids open the viewer through the store, which the window presents.
    QPointer<LibraryStore> viewerStore = store_;
    QPointer<LibraryWindowModel> viewerWindow = window_;
    model.setViewerHooks({[viewerStore](std::shared_ptr<const ViewerContext> context) {
                              if (viewerStore) viewerStore->setPresentedViewer(std::move(context));
                          },
                          [viewerWindow](std::int64_t archiveID, std::string folder) {
                              if (viewerWindow)
                                  viewerWindow->selectFolder(archiveID, QString::fromStdString(folder));
                          }});

    const auto read = [this] { readStore(); };
    storeConnections_ = {
        connect(&store, &LibraryStore::libraryRevisionChanged, this, read),
        connect(&store, &LibraryStore::indexingChanged, this, read),
        connect(&store, &LibraryStore::searchIndexGenerationChanged, this, read),
        connect(&store, &LibraryStore::previewStoreChanged, this, read),
        connect(&store, &LibraryStore::embedderChanged, this, read),
        connect(&store, &LibraryStore::hasTranscriptsChanged, this, read),
        connect(&store.settings(), &AppSettings::transcribeVideoChanged, this, read),
        connect(&store, &LibraryStore::collectionsRevisionChanged, this,
                [this] {
                    if (model_) model_->collectionsRevisionChanged();
                }),
        connect(&store, &LibraryStore::collectionsChanged, this, &LibraryDetailPane::showWindowSelection),
    };
    readStore();
    showWindowSelection();
}

void LibraryDetailPane::attach(BrowsePager& model, DetailPaneActions* actions) {
    if (model_) return;
    model_ = &model;
    if (!actions) {
        ownedActions_ = std::make_unique<ModelPaneActions>(model);
        actions = ownedActions_.get();
    }
    controller_ = std::make_unique<LibraryDetailController>(model, *actions);
    selection_ = std::make_unique<DetailSelectionController>(model, model.reads());
    connect(selection_.get(), &DetailSelectionController::viewerRequested, this,
            &LibraryDetailPane::openViewerAt);
    browseGrid_ = new MediaGridModel(model, MediaGridModel::Kind::browse, this);
    searchGrid_ = new MediaGridModel(model, MediaGridModel::Kind::search, this);
    watchModel();
    Q_EMIT modelChanged();
    Q_EMIT stateChanged();
}

void LibraryDetailPane::attachControls(LibraryStore& store) {
    if (!model_ || toolbar_) return;
    BrowsePager& model = *model_;
    AppSettings& settings = model.settings();
    toolbar_ = std::make_unique<DetailToolbarModel>(model, settings, store, *selection_);
    toolbar_->setPanelPresenter(store.panelPresenter());
    toolbar_->setUpdater(updater_);
    toolbar_->openViewer = [this](bool search, const Photo&, std::int64_t index) {
        openViewerAt(search, index);
    };
    connect(toolbar_.get(), &DetailToolbarModel::settingsRequested, this,
            &LibraryDetailPane::settingsRequested);
    connect(toolbar_.get(), &DetailToolbarModel::filtersShown, this, [this] {
        if (controller_) controller_->filtersShown();
    });
    sortMenu_ = std::make_unique<DetailSortMenu>(settings, model);
    filters_ = std::make_unique<FilterPopoverModel>(model, settings, store);
    grouping_ = std::make_unique<GroupingPopoverModel>(settings, store);
    batch_ = std::make_unique<DetailBatchActions>(store, model, *selection_);
    Q_EMIT controlsChanged();
}

SoftwareUpdateController* LibraryDetailPane::updater() const {
    return updater_;
}

void LibraryDetailPane::setUpdater(SoftwareUpdateController* updater) {
    if (updater == updater_) return;
    updater_ = updater;
    if (toolbar_) toolbar_->setUpdater(updater);
    Q_EMIT updaterChanged();
}

QObject* LibraryDetailPane::toolbarObject() const {
    return toolbar_.get();
}

QObject* LibraryDetailPane::sortMenuObject() const {
    return sortMenu_.get();
}

QObject* LibraryDetailPane::filtersObject() const {
    return filters_.get();
}

QObject* LibraryDetailPane::groupingObject() const {
    return grouping_.get();
}

QObject* LibraryDetailPane::batchObject() const {
    return batch_.get();
}

void LibraryDetailPane::watchModel() {
    BrowsePager& model = *model_;
    const auto changed = [this] { Q_EMIT stateChanged(); };
    connect(&model, &BrowsePager::scopeChanged, this, changed);
    connect(&model, &BrowsePager::browseResultChanged, this, changed);
    connect(&model, &BrowsePager::loadingChanged, this, changed);
    connect(&model, &BrowsePager::searchResultsChanged, this, changed);
    connect(&model, &BrowsePager::isHydratingSearchChanged, this, changed);
    connect(&model, &BrowsePager::filterKeyChanged, this, changed);
    connect(&model, &BrowsePager::suggestionsChanged, this, changed);
    connect(&model, &BrowsePager::searchModelChanged, this, [this] {
        watchSearch();
        Q_EMIT stateChanged();
    });
    watchSearch();
}

void LibraryDetailPane::watchSearch() {
    SearchViewModel* search = model_ ? model_->search() : nullptr;
    if (search == watchedSearch_) return;
    if (watchedSearch_) disconnect(watchedSearch_, nullptr, this, nullptr);
    watchedSearch_ = search;
    if (!search) return;
    const auto changed = [this] { Q_EMIT stateChanged(); };
    connect(search, &SearchViewModel::submittedQueryChanged, this, changed);
    connect(search, &SearchViewModel::isSearchingChanged, this, changed);
    connect(search, &SearchViewModel::similarSubjectChanged, this, changed);
    connect(search, &SearchViewModel::similarUnavailableChanged, this, changed);
    connect(search, &SearchViewModel::similarErrorMessageChanged, this, changed);
    connect(search, &SearchViewModel::transcriptModeChanged, this, changed);
    connect(search, &SearchViewModel::hasActiveSearchChanged, this, changed);
    connect(search, &SearchViewModel::rankedChanged, this, changed);
    connect(search, &SearchViewModel::queryTextChanged, this, &LibraryDetailPane::onQueryChanged);
}

void LibraryDetailPane::onQueryChanged() {
    Q_EMIT stateChanged();
    if (!model_ || !model_->search()) return;
    // Erasing a submitted text ends its search; typing alone never starts one.
    model_->search()->queryChanged();
    model_->abandonHistoryRestore();
    model_->recordHistoryEntry();
}

void LibraryDetailPane::showWindowSelection() {
    if (!window_ || !model_) return;
    const auto selection = window_->selection().value_or(SidebarItem::all());
    std::optional<std::int64_t> scope;
    std::optional<std::string> folder;
    if (selection.hasArchive()) scope = selection.id;
    if (selection.kind == SidebarItem::Kind::folder) folder = selection.path;
    model_->showScope(scope, std::move(folder), window_->selectedArchive(), window_->selectedCollection());
}

void LibraryDetailPane::readStore() {
    if (!store_) return;
    LibraryStore& store = *store_;
    hasPreviewStore_ = store.previewStore() != nullptr;
    hasEmbedder_ = store.embedder() != nullptr;
    transcriptSearchAvailable_ = store.transcriptSearchAvailable();
    // A paused run whose started files have all finished writes nothing more
    // until it resumes (on a full disk perhaps long after): the grid shows what
    // it saved instead of waiting for its end.
    const auto& run = store.indexing();
    const bool runWriting =
        LibraryStore::isActiveRun(run) &&
        !(run->progress().phase.kind == IndexPhase::Kind::paused && run->progress().isDrained);
    if (controller_)
        controller_->setStoreState({store.libraryRevision(), runWriting, store.searchIndexGeneration()});
    Q_EMIT stateChanged();
}

void LibraryDetailPane::openViewerAt(bool search, qint64 index) {
    if (!model_) return;
    if (search) {
        const auto& hits = model_->searchOrdered();
        if (index < 0 || index >= static_cast<qint64>(hits.size())) return;
        const auto found = model_->searchLoaded().find(hits[static_cast<std::size_t>(index)].id);
        if (found != model_->searchLoaded().end()) model_->openViewer(found->second, index);
        return;
    }
    const auto found = model_->browseLoaded().find(index);
    if (found != model_->browseLoaded().end()) model_->openBrowseViewer(found->second, index);
}

AppSettings* LibraryDetailPane::settingsObject() const {
    return model_ ? &model_->settings() : nullptr;
}

SearchViewModel* LibraryDetailPane::search() const {
    return model_ ? model_->search() : nullptr;
}

void LibraryDetailPane::setHasPreviewStore(bool has) {
    if (hasPreviewStore_ == has) return;
    hasPreviewStore_ = has;
    Q_EMIT stateChanged();
}

void LibraryDetailPane::setHasEmbedder(bool has) {
    if (hasEmbedder_ == has) return;
    hasEmbedder_ = has;
    Q_EMIT stateChanged();
}

void LibraryDetailPane::setTranscriptSearchAvailable(bool available) {
    if (transcriptSearchAvailable_ == available) return;
    transcriptSearchAvailable_ = available;
    Q_EMIT stateChanged();
}

// ---- titles and content ----

QString LibraryDetailPane::title() const {
    return model_ ? model_->scopeTitle() : QString();
}

QString LibraryDetailPane::subtitle() const {
    if (!model_) return {};
    std::optional<QString> archiveName;
    if (model_->archive()) archiveName = QString::fromStdString(model_->archive()->name);
    return navigationSubtitle(model_->collection().has_value(), model_->folderPath().has_value(),
                              archiveName);
}

namespace {

DetailContent contentOf(const BrowsePager* model, bool hasPreviewStore) {
    DetailContentInputs in;
    in.hasPreviewStore = hasPreviewStore;
    if (model) {
        in.searchActive = model->isSearching();
        in.isLoadingBrowse = model->isLoadingBrowse();
        in.browseTotal = model->browseTotal();
        in.showsCollection = model->collection().has_value();
        in.hasActiveFilters = model->hasActiveFilters();
    }
    return detailContent(in);
}

std::pair<SearchArea, bool> searchAreaOf(const BrowsePager* model) {
    SearchAreaInputs in;
    const SearchViewModel* search = model ? model->search() : nullptr;
    if (model) {
        in.hasHits = !model->searchOrdered().empty();
        in.isHydratingSearch = model->isHydratingSearch();
    }
    if (search) {
        in.isSearching = search->isSearching();
        in.rankedEmpty = search->ranked().empty();
        in.hasSimilarSubject = search->similarSubject().has_value();
    }
    return {searchArea(in), in.hasSimilarSubject};
}

}  // namespace

QString LibraryDetailPane::content() const {
    return contentName(contentOf(model_, hasPreviewStore_));
}

QString LibraryDetailPane::messageTitle() const {
    const auto message = contentMessage(contentOf(model_, hasPreviewStore_));
    return message ? message->title : QString();
}

QString LibraryDetailPane::messageSymbol() const {
    const auto message = contentMessage(contentOf(model_, hasPreviewStore_));
    return message ? message->symbol : QString();
}

QString LibraryDetailPane::messageDetail() const {
    const auto message = contentMessage(contentOf(model_, hasPreviewStore_));
    return message ? message->detail : QString();
}

bool LibraryDetailPane::isReloadingBrowse() const {
    return model_ && model_->isReloadingBrowse();
}

bool LibraryDetailPane::searchShowsGrid() const {
    return searchAreaOf(model_).first == SearchArea::grid;
}

QString LibraryDetailPane::searchMessageTitle() const {
    const auto [area, similar] = searchAreaOf(model_);
    const auto message = searchAreaMessage(area, similar);
    return message ? message->title : QString();
}

QString LibraryDetailPane::searchMessageSymbol() const {
    const auto [area, similar] = searchAreaOf(model_);
    const auto message = searchAreaMessage(area, similar);
    return message ? message->symbol : QString();
}

QString LibraryDetailPane::searchMessageDetail() const {
    const auto [area, similar] = searchAreaOf(model_);
    const auto message = searchAreaMessage(area, similar);
    return message ? message->detail : QString();
}

qint64 LibraryDetailPane::searchResultCount() const {
    return model_ ? model_->searchResultCount() : 0;
}

// ---- the search header ----

LibraryDetailPane::Header LibraryDetailPane::header() const {
    SearchHeaderInputs in;
    in.hasEmbedder = hasEmbedder_;
    in.transcriptSearchAvailable = transcriptSearchAvailable_;
    if (const SearchViewModel* search = this->search()) {
        in.hasSearch = true;
        in.trimmedQuery = SearchViewModel::trimmedQuery(search->query());
        in.submittedQuery = search->submittedQuery();
        in.isSearching = search->isSearching();
        in.transcriptMode = search->transcriptMode();
        in.hasActiveSearch = search->hasActiveSearch();
        in.similarSubjectName = subjectName(*search);
        in.similarErrorMessage = search->similarErrorMessage();
        in.similarUnavailable = search->similarUnavailable();
    }
    return Header{searchHeaderState(in)};
}

bool LibraryDetailPane::showsSearchField() const {
    return header().state.showsField;
}

QString LibraryDetailPane::query() const {
    return search() ? search()->query() : QString();
}

void LibraryDetailPane::setQuery(const QString& query) {
    if (SearchViewModel* search = this->search(); search && search->query() != query) search->setQuery(query);
}

QString LibraryDetailPane::placeholder() const {
    return header().state.placeholder;
}

QString LibraryDetailPane::fieldSymbol() const {
    return header().state.symbol;
}

bool LibraryDetailPane::fieldSymbolHighlighted() const {
    return header().state.symbolHighlighted;
}

bool LibraryDetailPane::fieldDisabled() const {
    return header().state.disabled;
}

bool LibraryDetailPane::fieldPending() const {
    return header().state.pending;
}

bool LibraryDetailPane::fieldSearching() const {
    return header().state.searching;
}

bool LibraryDetailPane::searchFocused() const {
    return model_ && model_->searchFocused();
}

void LibraryDetailPane::setSearchFocused(bool focused) {
    if (!model_ || model_->searchFocused() == focused) return;
    model_->setSearchFocused(focused);
    Q_EMIT stateChanged();
}

bool LibraryDetailPane::showsTranscriptToggle() const {
    return header().state.showsTranscriptToggle;
}

bool LibraryDetailPane::transcriptMode() const {
    return search() && search()->transcriptMode();
}

QString LibraryDetailPane::transcriptToggleHelp() const {
    return header().state.transcriptToggleHelp;
}

QString LibraryDetailPane::belowField() const {
    switch (header().state.below) {
        case SearchHeaderState::Below::banner:
            return QStringLiteral("banner");
        case SearchHeaderState::Below::chips:
            return QStringLiteral("chips");
        case SearchHeaderState::Below::nothing:
            break;
    }
    return QStringLiteral("nothing");
}

QString LibraryDetailPane::bannerTitle() const {
    return header().state.bannerTitle;
}

bool LibraryDetailPane::bannerUnavailable() const {
    return header().state.bannerUnavailable;
}

QStringList LibraryDetailPane::suggestions() const {
    if (!model_) return {};
    const auto& values = model_->suggestions();
    return QStringList(values.begin(), values.end());
}

bool LibraryDetailPane::showsModelNotice() const {
    return header().state.showsModelNotice;
}

QString LibraryDetailPane::modelNoticeText() const {
    QString folder;
    try {
        folder = QString::fromStdString(MobileCLIPEmbedder::userModelFolder().string());
    } catch (const Error& error) {
        qCWarning(lcEmbeddings) << "no data folder for the model notice:" << error.what();
    }
    return searchModelNoticeText(folder, QDir::homePath());
}

void LibraryDetailPane::submitSearch() {
    if (SearchViewModel* search = this->search()) search->submit();
}

void LibraryDetailPane::clearSearch() {
    if (SearchViewModel* search = this->search()) search->clear();
}

void LibraryDetailPane::pickSuggestion(const QString& suggestion) {
    if (SearchViewModel* search = this->search()) search->submit(suggestion);
}

void LibraryDetailPane::toggleTranscriptMode() {
    if (SearchViewModel* search = this->search()) search->setTranscriptMode(!search->transcriptMode());
}

}  // namespace pax
