// What the grids share with the pane (hover, selection, the dropped image and
// its search), the view and filter keys, and the media-type and Photos-library
// switches.

#include "Browse/BrowsePager.h"

#include "Database/ScannedFile.h"
#include "Search/SearchViewModel.h"
#include "Store/AppSettings.h"

#include <algorithm>
#include <charconv>
#include <string>

namespace pax {

namespace {

// Stores the value only if it differs, and emits after storing, so a slot reads the new value and
// setting the same value twice stays silent. T is deduced from both the field and the value, so
// the two types must match exactly; that is why callers wrap a plain index in OptionalIndex.
template <class T, class Signal>
bool writeField(BrowsePager* model, T& field, T value, Signal signal) {
    if (field == value) return false;
    field = std::move(value);
    Q_EMIT(model->*signal)();
    return true;
}

// Seconds since 1970 in the shortest fixed form that reads back to the same
// double, with at least one digit after the point (as Python's repr writes it).
QString secondsText(std::optional<Date> date) {
    if (!date) return QStringLiteral("-1.0");
    // The tick count is divided by 1000, so 1500 gives "1.5", while 2000 gives "2" and gets its
    // ".0" below.
    const double seconds = static_cast<double>(date->time_since_epoch().count()) / 1000.0;
    char buffer[64];
    // to_chars writes no terminating null, so the returned end pointer is what bounds the text.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed).ptr;
    std::string text(buffer, end);
    if (text.find('.') == std::string::npos) text += ".0";
    return QString::fromStdString(text);
}

// The same choice gives the same text whatever order it was picked in: jpg then heic is
// "heic,jpg".
QString joinedFilter(const std::optional<std::set<QString>>& filter) {
    if (!filter) return {};
    // std::set keeps them in ascending order already.
    QStringList values(filter->begin(), filter->end());
    return values.join(QLatin1Char(','));
}

// Only the extension is lowered here, so the table has to hold its entries in lower case for "MOV"
// to match.
bool isVideoExtension(const QString& extension) {
    return videoFileExtensions().contains(extension.toLower().toStdString());
}

}  // namespace

void BrowsePager::setDroppedSimilarityImage(const QUrl& url) {
    writeField(this, droppedSimilarityImage_, url, &BrowsePager::droppedSimilarityImageChanged);
}

// Until the pane is ready for the search (no collection, its own scope active, a search model
// present) the image stays in the field, so a later call can still take it.
void BrowsePager::consumeDroppedSimilarityImage() {
    if (collection_) return;
    if (activeBrowseScopeKey_ != browseScopeKey()) return;
    if (!search_) return;
    if (droppedSimilarityImage_.isEmpty()) return;
    // Copied first because the next line empties the field. Emptying it before the search starts
    // means that a slot calling back in here finds nothing and cannot start a second search.
    const QUrl url = droppedSimilarityImage_;
    setDroppedSimilarityImage(QUrl());
    search_->findSimilarToFile(url, true);
}

// A leave report clears the hover only if it names the row still held. When the pointer moves from
// row 7 to row 8 and the enter for 8 arrives first, the late leave for 7 changes nothing.
void BrowsePager::gridHoverChanged(bool hovering, qint64 index) {
    if (hovering) {
        writeField(this, hoveredGridIndex_, OptionalIndex(index), &BrowsePager::hoveredGridIndexChanged);
    } else if (hoveredGridIndex_ == index) {
        writeField(this, hoveredGridIndex_, OptionalIndex(), &BrowsePager::hoveredGridIndexChanged);
    }
}

// This setter and the two below announce through the same selectionChanged, so a listener can't
// tell which field moved, and changing two of them emits twice.
void BrowsePager::setSelectedIDs(std::set<std::int64_t> ids) {
    writeField(this, selectedIDs_, std::move(ids), &BrowsePager::selectionChanged);
}

void BrowsePager::setSelectionAnchor(OptionalIndex index) {
    writeField(this, selectionAnchor_, index, &BrowsePager::selectionChanged);
}

void BrowsePager::setSelectionArmed(bool armed) {
    writeField(this, selectionArmed_, armed, &BrowsePager::selectionChanged);
}

// A counter and not a flag, so a repeated request is again a change that bindings notice.
void BrowsePager::bumpSearchScrollTopToken() {
    ++searchScrollTopToken_;
    Q_EMIT searchScrollTopTokenChanged();
}

void BrowsePager::setHydratingSearch(bool hydrating) {
    writeField(this, isHydratingSearch_, hydrating, &BrowsePager::isHydratingSearchChanged);
}

void BrowsePager::setEditingSearchRelevance(bool editing) {
    writeField(this, isEditingSearchRelevance_, editing, &BrowsePager::isEditingSearchRelevanceChanged);
}

void BrowsePager::clearSearchResults() {
    // Stops the preparation still running. The new generation on the next line makes page loads
    // already under way drop their photos when they come back.
    if (searchPreparationCancellation_) searchPreparationCancellation_->cancel();
    ++searchGeneration_;
    setHydratingSearch(false);
    replaceSearchHits({});
    searchVisiblePages_.clear();
    searchTotal_ = 0;
    Q_EMIT searchResultsChanged();
}

// ---- view and filter keys ----

bool BrowsePager::isNonDefaultView() const {
    // The neutral sort depends on the mode: relevance while searching, newest first while
    // browsing.
    if (hasActiveFilters()) return true;
    if (!settings_.includePhotosLibrary()) return true;
    const PhotoSort sort = settings_.browseSort();
    if (isSearching()) return sort != PhotoSort::relevance;
    // While browsing the sort menu shows a stored relevance as newest first.
    return sort != PhotoSort::relevance && sort != PhotoSort::captureNewest;
}

std::vector<QString> BrowsePager::extensionsForMediaType() const {
    const MediaFilter type = settings_.browseMediaType();
    if (type == MediaFilter::all) return availableExtensions_;
    std::vector<QString> offered;
    for (const auto& extension : availableExtensions_) {
        // Comparing the two booleans covers both directions: videos keeps the video extensions,
        // and any other type that gets here keeps the rest.
        if (isVideoExtension(extension) == (type == MediaFilter::videos)) offered.push_back(extension);
    }
    return offered;
}

QStringList BrowsePager::extensionsForMediaTypeList() const {
    const auto offered = extensionsForMediaType();
    return QStringList(offered.begin(), offered.end());
}

// Joins seven parts in a fixed order, so two keys are equal when the same view settings are in
// force. An unset part keeps its place between the bars and does not shift those after it.
QString BrowsePager::browseFilterKey() const {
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

MediaFilter BrowsePager::mediaType() const {
    return settings_.browseMediaType();
}

void BrowsePager::setMediaType(MediaFilter type) {
    settings_.setBrowseMediaType(type);
    settings_.save();
}

QString BrowsePager::mediaTypeText() const {
    return QString::fromUtf8(rawValue(settings_.browseMediaType()));
}

// Text that names no known type is ignored, and the stored type stays as it was.
void BrowsePager::setMediaTypeText(const QString& type) {
    const auto value = mediaFilterFromRawValue(type.toStdString());
    if (value) setMediaType(*value);
}

bool BrowsePager::includePhotosLibrary() const {
    return settings_.includePhotosLibrary();
}

void BrowsePager::setIncludePhotosLibrary(bool include) {
    settings_.setIncludePhotosLibrary(include);
    settings_.save();
}

}  // namespace pax
