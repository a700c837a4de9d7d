// The detail's toolbar: reset, the sort menu and the saved filters.

#include "RemoteBrowser/RemoteDetailModel.h"

#include "RemoteBrowser/RemoteSelection.h"

#include "RemoteClient/BrowseModel.h"
#include "RemoteClient/HostPreferences.h"
#include "RemoteClient/HostSession.h"
#include "RemoteClient/SearchModel.h"

#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include "Platform/Coroutines.h"
#include "Platform/MainThread.h"

#include <QVariantMap>

#include <algorithm>

namespace pax {

namespace {
constexpr const char* typeName = "RemoteDetailModel";
}  // namespace

QString remoteSortLabel(PhotoSortDTO sort) {
    switch (sort) {
        case PhotoSortDTO::relevance:
            return QStringLiteral("Relevance");
        case PhotoSortDTO::dateAddedNewest:
            return QStringLiteral("Date added (newest)");
        case PhotoSortDTO::dateAddedOldest:
            return QStringLiteral("Date added (oldest)");
        case PhotoSortDTO::captureNewest:
            return QStringLiteral("Date taken (newest)");
        case PhotoSortDTO::captureOldest:
            return QStringLiteral("Date taken (oldest)");
        case PhotoSortDTO::nameAZ:
            return QStringLiteral("Name (A-Z)");
        case PhotoSortDTO::nameZA:
            return QStringLiteral("Name (Z-A)");
        case PhotoSortDTO::largest:
            return QStringLiteral("Largest first");
        case PhotoSortDTO::smallest:
            return QStringLiteral("Smallest first");
    }
    // Reached only by a value outside the cases above, which gets an empty label.
    return {};
}

// A search on a host that cannot sort its results leaves relevance as the single choice. Otherwise
// the choices are the browse or the search list from HostPreferences.
std::vector<PhotoSortDTO> remoteSortChoices(bool searchActive, bool hostSortsSearch) {
    if (!searchActive) {
        const auto& sorts = HostPreferences::browseSorts();
        return {sorts.begin(), sorts.end()};
    }
    if (!hostSortsSearch) return {PhotoSortDTO::relevance};
    const auto& sorts = HostPreferences::searchSorts();
    return {sorts.begin(), sorts.end()};
}

// Maps the saved sort to one the current list can show, without changing what is saved. A saved
// nameAZ shows as relevance during a search the host cannot sort, and as nameAZ again once the
// search is over. A saved relevance has no meaning while browsing and shows as captureNewest.
PhotoSortDTO remoteSortSelection(PhotoSortDTO saved, bool searchActive, bool hostSortsSearch) {
    if (searchActive) return hostSortsSearch ? saved : PhotoSortDTO::relevance;
    return saved == PhotoSortDTO::relevance ? PhotoSortDTO::captureNewest : saved;
}

std::vector<std::string> remoteFacetChoices(const std::vector<std::string>& host,
                                            const std::optional<std::set<std::string>>& saved) {
    // A std::set orders by plain byte comparison, which is what the menu wants.
    std::set<std::string> all(host.begin(), host.end());
    // Saved values the host does not list stay in the menu, so the user can still see and untick
    // them. Host values png and jpg with a saved raw give jpg, png, raw; a value in both appears
    // once.
    if (saved) all.insert(saved->begin(), saved->end());
    return {all.begin(), all.end()};
}

// --- Reset

void RemoteDetailModel::resetView() {
    assertMainThread(typeName);
    if (!session_) return;
    auto& preferences = session_->preferences();
    // Relevance serves as the neutral value here: remoteSortSelection shows it as captureNewest
    // while browsing. Sort and filters are both stored before a model is told, so a model that
    // reads them at that point finds the reset values.
    preferences.setSort(PhotoSortDTO::relevance);
    preferences.setFilters(LibraryFiltersDTO::empty());
    if (browse_) browse_->applyPreferenceChange();
    if (search_) search_->applyFilterChange();
    if (search_) search_->applySortChange();
    Q_EMIT changed();
}

// --- Sort

bool RemoteDetailModel::isSearchActive() const {
    // Results are not looked at, so a finished query that found nothing still counts as an active
    // search. An image search counts through its subject name, without needing any query text.
    return search_ && (search_->isSearching() || !search_->completedQuery().empty() ||
                       search_->imageSubjectName().has_value());
}

std::vector<PhotoSortDTO> RemoteDetailModel::sortChoices() const {
    return remoteSortChoices(isSearchActive(), session_ && session_->sortsSearch());
}

PhotoSortDTO RemoteDetailModel::sortSelection() const {
    // With no session the fallback is relevance, which the mapping below turns into captureNewest
    // unless a search is active.
    const PhotoSortDTO saved = session_ ? session_->preferences().sort() : PhotoSortDTO::relevance;
    return remoteSortSelection(saved, isSearchActive(), session_ && session_->sortsSearch());
}

void RemoteDetailModel::setSortSelection(PhotoSortDTO sort) {
    assertMainThread(typeName);
    if (!session_) return;
    // Here the menu offers only relevance. Storing that pick would overwrite the sort saved for
    // browsing, so it is dropped.
    if (isSearchActive() && !session_->sortsSearch()) return;
    session_->preferences().setSort(sort);
    // Both lists share the one saved sort, so both models are told, not just the one on show.
    if (browse_) browse_->applyPreferenceChange();
    if (search_) search_->applySortChange();
    Q_EMIT changed();
}

// `index` is the enum's integer value, as sortChoiceRows puts it under "sort", not a position in
// the menu. It is looked up rather than cast, so a number that matches no search sort is ignored.
void RemoteDetailModel::pickSort(int index) {
    assertMainThread(typeName);
    const auto& all = HostPreferences::searchSorts();
    const auto found =
        std::find_if(all.begin(), all.end(), [&](PhotoSortDTO sort) { return int(sort) == index; });
    if (found != all.end()) setSortSelection(*found);
}

QVariantList RemoteDetailModel::sortChoiceRows() const {
    QVariantList rows;
    for (const PhotoSortDTO sort : sortChoices()) {
        QVariantMap row;
        row[QStringLiteral("sort")] = int(sort);
        row[QStringLiteral("label")] = remoteSortLabel(sort);
        rows.push_back(row);
    }
    return rows;
}

QString RemoteDetailModel::sortHelp() const {
    if (isSearchActive() && session_ && !session_->sortsSearch())
        return hostName() + QStringLiteral(" ranks search results by relevance");
    return QStringLiteral("Sort by the other computer's ordering");
}

// --- Selection mode

void RemoteDetailModel::toggleSelectionMode() {
    assertMainThread(typeName);
    selection_->toggleSelectionMode();
}

QString RemoteDetailModel::selectLabel() const {
    return selection_->selectLabel();
}

QString RemoteDetailModel::selectHelp() const {
    return selection_->selectHelp();
}

// --- Filters

void RemoteDetailModel::filterPopoverShown() {
    assertMainThread(typeName);
    // The load keeps its failure in the popover's error line.
    tasks_.post([this](CancellationToken token) { return loadFilterChoices(token); });
}

AppSettings* RemoteDetailModel::settingsObject() const {
    // qobject_cast gives null for a null store and for one of another class, so the settings exist
    // only when the store is a LibraryStore.
    auto* library = qobject_cast<LibraryStore*>(store_.data());
    return library ? &library->settings() : nullptr;
}

bool RemoteDetailModel::filtersApply() const {
    // This asks the session for its effective filters, whereas the popover's canReset compares the
    // saved ones.
    return session_ && session_->effectiveFilters() != LibraryFiltersDTO::empty();
}

QString RemoteDetailModel::filterSymbol() const {
    return filtersApply() ? QStringLiteral("line.3.horizontal.decrease.circle.fill")
                          : QStringLiteral("line.3.horizontal.decrease.circle");
}

QString RemoteDetailModel::filterHelp() const {
    return QStringLiteral("Filter photos on ") + hostName();
}

bool RemoteDetailModel::hostFilters() const {
    return helloLists("libraryFilters");
}

QString RemoteDetailModel::filterUpdateNotice() const {
    return QStringLiteral("Update Paxellon on ") + hostName() +
           QStringLiteral(" to use all library filters.");
}

namespace {

using FacetField = std::optional<std::set<std::string>> LibraryFiltersDTO::*;

// A pointer to member lets the facet methods read and write the chosen field with the same code.
// Null marks an unknown facet, which callers must test before use.
FacetField facetField(int facet) {
    switch (facet) {
        case 0:
            return &LibraryFiltersDTO::extensions;
        case 1:
            return &LibraryFiltersDTO::cameras;
        case 2:
            return &LibraryFiltersDTO::lenses;
        default:
            return nullptr;
    }
}

// The numbers must match facetField: facetChoices dereferences this result after testing only the
// field, so a facet added there alone would dereference null.
const std::vector<std::string>* hostChoices(const FilterOptionsDTO& options, int facet) {
    switch (facet) {
        case 0:
            return &options.extensions;
        case 1:
            return &options.cameras;
        case 2:
            return &options.lenses;
        default:
            return nullptr;
    }
}

}  // namespace

std::vector<std::string> RemoteDetailModel::facetChoices(int facet) const {
    const auto field = facetField(facet);
    if (!field || !session_) return {};
    return remoteFacetChoices(*hostChoices(filterOptions_, facet), session_->preferences().filters().*field);
}

std::set<std::string> RemoteDetailModel::facetSelection(int facet) const {
    const auto field = facetField(facet);
    if (!field || !session_) return {};
    const auto& saved = session_->preferences().filters().*field;
    // A saved empty set is returned as it is and means nothing is selected. Only nullopt stands
    // for no restriction.
    if (saved) return *saved;
    // No restriction means everything is selected.
    const auto choices = facetChoices(facet);
    return {choices.begin(), choices.end()};
}

void RemoteDetailModel::setFacetSelection(int facet, std::set<std::string> values) {
    assertMainThread(typeName);
    const auto field = facetField(facet);
    if (!field || !session_) return;
    auto& preferences = session_->preferences();
    // The edit is made on a copy, so a selection refused below leaves the saved filters untouched.
    LibraryFiltersDTO filters = preferences.filters();
    const auto choices = facetChoices(facet);
    // A selection of every choice is stored as no restriction, so it does not shut out values the
    // host adds later. With choices jpg and png, picking both stores nullopt and picking jpg alone
    // stores {jpg}. An empty selection is stored as an empty set, unless there are no choices at
    // all: then the two sets are equal and nullopt is stored.
    if (values == std::set<std::string>(choices.begin(), choices.end()))
        filters.*field = std::nullopt;
    else
        filters.*field = std::move(values);
    // Validity is tested before saving, so a selection that is too large is reported and never
    // reaches the preferences.
    if (!filters.isValid()) {
        report(QStringLiteral("Too many filter values selected. Choose fewer values and try again."));
        return;
    }
    preferences.setFilters(std::move(filters));
}

}  // namespace pax
