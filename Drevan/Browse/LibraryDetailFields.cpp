// The pane's remaining state fields, the view and filter keys, the media-type
// and Photos-library switches and the dropped image's search.

#include "Browse/LibraryDetailModel.h"

#include "Database/ScannedFile.h"
#include "Search/SearchViewModel.h"
#include "Store/AppSettings.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace pax {

namespace {

// Stores the value before emitting, so a slot that reads the field back sees the new one. An equal
// value returns false with no signal, which also stops two-way bindings from echoing. Field and
// value must deduce the same T, which is why callers wrap a bare index in OptionalIndex.
template <class T, class Signal>
bool writeField(LibraryDetailModel* model, T& field, T value, Signal signal) {
    if (field == value) return false;
    field = std::move(value);
    Q_EMIT(model->*signal)();
    return true;
}

// Seconds since 1970 in the shortest fixed form that reads back to the same
// double, with at least one digit after the point (as Python's repr writes it).
QString secondsText(std::optional<Date> date) {
    if (!date) return QStringLiteral("-1.0");
    // The count is in milliseconds: 1500 gives 1.5, while 2000 prints as 2 and gets its .0 added
    // below.
    const double seconds = static_cast<double>(date->time_since_epoch().count()) / 1000.0;
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed).ptr;
    std::string text(buffer, end);
    if (text.find('.') == std::string::npos) text += ".0";
    return QString::fromStdString(text);
}

QString joinedFilter(const std::optional<std::set<QString>>& filter) {
    if (!filter) return {};
    // std::set keeps them in ascending order already.
    QStringList values(filter->begin(), filter->end());
    return values.join(QLatin1Char(','));
}

bool isVideoExtension(const QString& extension) {
    // The extension is lowercased before the lookup, so MOV and mov get the same answer.
    return videoFileExtensions().contains(extension.toLower().toStdString());
}

}  // namespace

void LibraryDetailModel::setDroppedSimilarityImage(const QUrl& url) {
    writeField(this, droppedSimilarityImage_, url, &LibraryDetailModel::droppedSimilarityImageChanged);
}

// Each early return leaves the dropped image in place, so a later call can still take it once the
// pane is not showing a collection, its scope is the active one and a search model exists.
void LibraryDetailModel::consumeDroppedSimilarityImage() {
    if (collection_) return;
    if (activeBrowseScopeKey_ != browseScopeKey()) return;
    if (!search_) return;
    if (droppedSimilarityImage_.isEmpty()) return;
    const QUrl url = droppedSimilarityImage_;
    // Cleared before the search starts, from a copy taken first, so that a call made in response
    // to the change signal finds nothing and the image is searched for once.
    setDroppedSimilarityImage(QUrl());
    search_->findSimilarToFile(url, true);
}

void LibraryDetailModel::gridHoverChanged(bool hovering, qint64 index) {
    if (hovering) {
        writeField(this, hoveredGridIndex_, OptionalIndex(index),
                   &LibraryDetailModel::hoveredGridIndexChanged);
    } else if (hoveredGridIndex_ == index) {
        // A tile's leave event clears the hover just when that tile still holds it. If the pointer
        // moves from tile 4 to 5 and the enter for 5 arrives first, the late leave for 4 changes
        // nothing.
        writeField(this, hoveredGridIndex_, OptionalIndex(), &LibraryDetailModel::hoveredGridIndexChanged);
    }
}

// The selected ids, the anchor and the armed flag share selectionChanged, so changing all three
// emits up to three times, and a listener may see the first change before the others are made.
void LibraryDetailModel::setSelectedIDs(std::set<std::int64_t> ids) {
    writeField(this, selectedIDs_, std::move(ids), &LibraryDetailModel::selectionChanged);
}

void LibraryDetailModel::setSelectionAnchor(OptionalIndex index) {
    writeField(this, selectionAnchor_, index, &LibraryDetailModel::selectionChanged);
}

void LibraryDetailModel::setSelectionArmed(bool armed) {
    writeField(this, selectionArmed_, armed, &LibraryDetailModel::selectionChanged);
}

void LibraryDetailModel::setShowBatchCollect(bool shown) {
    writeField(this, showBatchCollect_, shown, &LibraryDetailModel::batchChanged);
}

void LibraryDetailModel::setBatchNewCollectionName(const QString& name) {
    writeField(this, batchNewCollectionName_, name, &LibraryDetailModel::batchChanged);
}

void LibraryDetailModel::setBatchShareURLs(std::optional<QList<QUrl>> urls) {
    writeField(this, batchShareURLs_, std::move(urls), &LibraryDetailModel::batchChanged);
}

void LibraryDetailModel::bumpSearchScrollTopToken() {
    // The count itself carries no meaning; a changed value is the request, so two calls in a row
    // are two requests.
    ++searchScrollTopToken_;
    Q_EMIT searchScrollTopTokenChanged();
}

void LibraryDetailModel::setHydratingSearch(bool hydrating) {
    writeField(this, isHydratingSearch_, hydrating, &LibraryDetailModel::isHydratingSearchChanged);
}

void LibraryDetailModel::setEditingSearchRelevance(bool editing) {
    writeField(this, isEditingSearchRelevance_, editing,
               &LibraryDetailModel::isEditingSearchRelevanceChanged);
}

void LibraryDetailModel::setShowingFilters(bool shown) {
    writeField(this, showingFilters_, shown, &LibraryDetailModel::showingFiltersChanged);
}

void LibraryDetailModel::setShowingGrouping(bool shown) {
    writeField(this, showingGrouping_, shown, &LibraryDetailModel::showingGroupingChanged);
}

void LibraryDetailModel::setRebuildConfirm(std::optional<Archive> archive) {
    const bool had = rebuildConfirm_.has_value();
    // Archives are compared by id alone: the same archive with other details is stored below
    // without a signal. The comparison has to run before the move, and archive->id is read only
    // when both sides hold a value.
    const bool differs = had != archive.has_value() || (had && rebuildConfirm_->id != archive->id);
    rebuildConfirm_ = std::move(archive);
    if (differs) Q_EMIT rebuildConfirmChanged();
}

void LibraryDetailModel::clearSearchResults() {
    if (searchPreparationCancellation_) searchPreparationCancellation_->cancel();
    // The generation moves on at every clear, even when there was no preparation to cancel.
    ++searchGeneration_;
    setHydratingSearch(false);
    replaceSearchHits({});
    searchVisiblePages_.clear();
    searchTotal_ = 0;
    // Emitted after the hits, pages and total have all been reset, so listeners do not meet a new
    // hit list beside an old total.
    Q_EMIT searchResultsChanged();
}

// ---- view and filter keys ----

bool LibraryDetailModel::isNonDefaultView() const {
    if (hasActiveFilters()) return true;
    if (!settings_.includePhotosLibrary()) return true;
    const PhotoSort sort = settings_.browseSort();
    // During a search relevance is the default order, so even captureNewest counts as a changed
    // view here, though it is a default while browsing.
    if (isSearching()) return sort != PhotoSort::relevance;
    // While browsing the sort menu shows a stored relevance as newest first.
    return sort != PhotoSort::relevance && sort != PhotoSort::captureNewest;
}

std::vector<QString> LibraryDetailModel::extensionsForMediaType() const {
    const MediaFilter type = settings_.browseMediaType();
    if (type == MediaFilter::all) return availableExtensions_;
    std::vector<QString> offered;
    for (const auto& extension : availableExtensions_) {
        // Compares two yes-or-no answers: with videos chosen the video extensions pass, with the
        // other narrowing choice everything else does. The order of availableExtensions_ is kept.
        if (isVideoExtension(extension) == (type == MediaFilter::videos)) offered.push_back(extension);
    }
    return offered;
}

QStringList LibraryDetailModel::extensionsForMediaTypeList() const {
    const auto offered = extensionsForMediaType();
    return QStringList(offered.begin(), offered.end());
}

QString LibraryDetailModel::browseFilterKey() const {
    // Every part keeps its place even when empty, so a value cannot pass for that of a
    // neighbouring filter. Extensions heic and jpg with no camera, lens or dates put
    // heic,jpg|||-1.0|-1.0 between the sort and the media type.
    const QStringList parts{
        QString::fromUtf8(rawValue(settings_.browseSort())),
        joinedFilter(extensionFilter()),
        joinedFilter(cameraFilter()),
        joinedFilter(lensFilter()),
        secondsText(dateFilterStart()),
        // dateTo itself, not its end of day.
        secondsText(dateTo_),
        QString::fromUtf8(rawValue(settings_.browseMediaType())),
    };
    return parts.join(QLatin1Char('|'));
}

MediaFilter LibraryDetailModel::mediaType() const {
    return settings_.browseMediaType();
}

// No signal is emitted here; mediaType(), extensionsForMediaType() and browseFilterKey() read the
// value from settings_ on each call, so they follow the change at once.
void LibraryDetailModel::setMediaType(MediaFilter type) {
    settings_.setBrowseMediaType(type);
    settings_.save();
}

QString LibraryDetailModel::mediaTypeText() const {
    return QString::fromUtf8(rawValue(settings_.browseMediaType()));
}

void LibraryDetailModel::setMediaTypeText(const QString& type) {
    const auto value = mediaFilterFromRawValue(type.toStdString());
    // Text that names no known media type leaves the setting as it was, and nothing is saved.
    if (value) setMediaType(*value);
}

bool LibraryDetailModel::includePhotosLibrary() const {
    return settings_.includePhotosLibrary();
}

void LibraryDetailModel::setIncludePhotosLibrary(bool include) {
    settings_.setIncludePhotosLibrary(include);
    settings_.save();
}

}  // namespace pax
