/*
 * Serves one grid of the pane, browse or search, by turning row numbers into the pane's loaded
 * records whenever the view asks. Changes in the pane take one of two paths: refreshShape resets
 * the model when the generation or length moved, while refreshVisibleRows compares the visible
 * rows' stamps with those last announced and emits dataChanged for the runs that differ.
 * setVisibleRange sets the bounds the second path works within, then asks the pane to hydrate that
 * range. The pane is held weakly, so it is checked for null before being read.
 */
#include "Browse/MediaGridModel.h"

#include "Browse/BrowsePager.h"
#include "Browse/GridCells.h"
#include "Browse/GridPreviewProviders.h"
#include "Browse/GridTile.h"
#include "Platform/Logging.h"
#include "Store/AppSettings.h"

#include <QLocale>

#include <algorithm>

namespace pax {

namespace {

// The result holds a pointer to `selected`, not a copy, so the set must outlive it; callers pass
// the model's own member. Stacks count as shown only with burst stacking on and duplicates hidden.
GridCellState cellStateOf(const BrowsePager& detail, const SelectedIDs& selected) {
    const AppSettings& settings = detail.settings();
    return GridCellState{&selected, detail.selectionActive(),
                         settings.burstStacking() && !settings.showDuplicates()};
}

}  // namespace

// The locale is fixed to English so that the grouping matches the English words on any machine.
// Zero takes the plural: "0 results".
QString resultCountText(std::int64_t count) {
    const auto number = QLocale(QLocale::English).toString(static_cast<qlonglong>(count));
    return count == 1 ? QStringLiteral("1 result") : number + QStringLiteral(" results");
}

MediaGridModel::MediaGridModel(BrowsePager& detail, Kind kind, QObject* parent)
    : QAbstractListModel(parent), detail_(&detail), kind_(kind) {
    // The kind decides which set of pane signals is followed, so a browse grid does not react to
    // search results and the reverse.
    if (kind_ == Kind::browse) {
        connect(&detail, &BrowsePager::browseResultChanged, this, &MediaGridModel::refreshShape);
        // This signal carries the changed row bounds straight into the refresh; the search one
        // below has the whole visible range checked instead.
        connect(&detail, &BrowsePager::browseRowsChanged, this, &MediaGridModel::refreshVisibleRows);
        connect(&detail, &BrowsePager::browseScrollTopTokenChanged, this,
                &MediaGridModel::scrollTopTokenChanged);
        connect(&detail, &BrowsePager::browseScrollTargetChanged, this, &MediaGridModel::scrollTargetChanged);
        connect(&detail, &BrowsePager::loadingChanged, this, &MediaGridModel::reloadingChanged);
    } else {
        connect(&detail, &BrowsePager::searchResultCountChanged, this, &MediaGridModel::refreshShape);
        connect(&detail, &BrowsePager::filtersChanged, this, &MediaGridModel::refreshShape);
        connect(&detail, &BrowsePager::searchScrollTopTokenChanged, this,
                &MediaGridModel::scrollTopTokenChanged);
        connect(&detail, &BrowsePager::searchRowsChanged, this,
                [this] { refreshVisibleRows(visibleFirst_, visibleLast_); });
        connect(&detail, &BrowsePager::searchScrollTargetChanged, this, &MediaGridModel::scrollTargetChanged);
    }
    // The selection and the stack settings are part of every cell's key.
    connect(&detail, &BrowsePager::selectionChanged, this, &MediaGridModel::takeSelection);
    connect(&detail.settings(), &AppSettings::burstStackingChanged, this,
            &MediaGridModel::refreshAllVisibleRows);
    connect(&detail.settings(), &AppSettings::showDuplicatesChanged, this,
            &MediaGridModel::refreshAllVisibleRows);
    // selectionChanged tells only of later changes, so the selection already standing is copied
    // here.
    const auto& ids = detail.selectedIDs();
    selectedIDs_ = SelectedIDs(std::vector<std::int64_t>(ids.begin(), ids.end()));
    refreshShape();
}

// The copy must be replaced before the refresh, because the cell keys are computed from the copy
// and would otherwise come out unchanged.
void MediaGridModel::takeSelection() {
    if (!detail_) return;
    const auto& ids = detail_->selectedIDs();
    selectedIDs_ = SelectedIDs(std::vector<std::int64_t>(ids.begin(), ids.end()));
    refreshAllVisibleRows();
}

int MediaGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count_;
}

// Browse records are found by row, search records by the id of the hit at that row. Null means out
// of range or not loaded yet. The pointer leads into the pane's own records, so use it at once and
// don't keep it.
const Photo* MediaGridModel::photoAt(int row) const {
    if (!detail_ || row < 0 || row >= count_) return nullptr;
    if (kind_ == Kind::browse) {
        const auto& loaded = detail_->browseLoaded();
        const auto found = loaded.find(row);
        return found == loaded.end() ? nullptr : &found->second;
    }
    const auto& hits = detail_->searchOrdered();
    // The hit list is checked separately from count_, which is only as fresh as the last
    // refreshShape.
    if (row >= static_cast<int>(hits.size())) return nullptr;
    const auto& loaded = detail_->searchLoaded();
    const auto found = loaded.find(hits[static_cast<std::size_t>(row)].id);
    return found == loaded.end() ? nullptr : &found->second;
}

std::optional<float> MediaGridModel::scoreAt(int row) const {
    if (kind_ != Kind::search || !detail_) return std::nullopt;
    const auto& hits = detail_->searchOrdered();
    if (row < 0 || row >= static_cast<int>(hits.size())) return std::nullopt;
    return searchCellScore(hits[static_cast<std::size_t>(row)].score, detail_->searchGlobalMax());
}

qint64 MediaGridModel::cellKey(int row) const {
    if (!detail_ || row < 0 || row >= count_) return 0;
    const auto state = cellStateOf(*detail_, selectedIDs_);
    if (kind_ == Kind::browse) return browseCellKey(detail_->browseLoaded(), state, row);
    return searchCellKey(detail_->searchOrdered(), detail_->searchLoadedAt(), state, row);
}

std::pair<qint64, qint64> MediaGridModel::shownStamp(int row) const {
    const Photo* photo = photoAt(row);
    return {cellKey(row), photo ? static_cast<qint64>(photo->processingState) : -1};
}

// The key and loaded roles are answered before the record is required, so a placeholder row still
// gives both; every other role is an invalid QVariant until the record is there.
QVariant MediaGridModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count_ || !detail_) return {};
    const int row = index.row();
    if (role == CellKeyRole) return cellKey(row);
    const Photo* photo = photoAt(row);
    if (role == LoadedRole) return photo != nullptr;
    if (!photo) return {};
    const auto state = cellStateOf(*detail_, selectedIDs_);
    const bool stacks = kind_ == Kind::search ? state.stacksShown
                                              : browseCellStacks(state, detail_->collection().has_value());
    // A record without an id can't be selected.
    const bool selected = photo->id && state.selectedIDs->contains(*photo->id);
    const auto values = GridTileValues::of(*photo, scoreAt(row), stacks, state.selectionActive, selected);
    switch (role) {
        case PhotoIDRole:
            return photo->id ? QVariant(static_cast<qint64>(*photo->id)) : QVariant();
        case PreviewIDRole:
            return static_cast<qint64>(photo->id.value_or(-1));
        case FileNameRole:
            return values.fileName;
        case IsVideoRole:
            return values.isVideo;
        case DurationTextRole:
            return values.durationText();
        case IsStackedRole:
            return values.isStacked;
        case IsPendingRole:
            return values.isPending;
        case RelevanceTextRole:
            return values.relevanceText();
        case SelectionActiveRole:
            return values.selectionActive;
        case IsSelectedRole:
            return values.isSelected;
        case QualityKeyRole:
            return QualityPreviewProvider::keyText(*photo);
        case AccessibleTextRole:
        case Qt::DisplayRole:
            return values.accessibilityText();
        default:
            return {};
    }
}

QHash<int, QByteArray> MediaGridModel::roleNames() const {
    // This map replaces Qt's default names instead of adding to them, so QML reaches the display
    // text as accessibleText, not as display.
    return {{PhotoIDRole, "photoID"},
            {LoadedRole, "loaded"},
            {FileNameRole, "fileName"},
            {IsVideoRole, "isVideo"},
            {DurationTextRole, "durationText"},
            {IsStackedRole, "isStacked"},
            {IsPendingRole, "isPending"},
            {RelevanceTextRole, "relevanceText"},
            {AccessibleTextRole, "accessibleText"},
            {CellKeyRole, "cellKey"},
            {QualityKeyRole, "qualityKey"},
            {SelectionActiveRole, "selectionActive"},
            {IsSelectedRole, "isSelected"},
            {PreviewIDRole, "previewID"}};
}

qint64 MediaGridModel::scrollTopToken() const {
    if (!detail_) return 0;
    return kind_ == Kind::browse ? detail_->browseScrollTopToken() : detail_->searchScrollTopToken();
}

int MediaGridModel::scrollTargetIndex() const {
    if (!detail_) return -1;
    const auto target =
        kind_ == Kind::browse ? detail_->browseScrollTargetIndex() : detail_->searchScrollTargetIndex();
    // The test is whether a target is set, not its value, so a target of row 0 is returned as 0.
    return target ? static_cast<int>(*target) : -1;
}

bool MediaGridModel::isReloading() const {
    return detail_ && kind_ == Kind::browse && detail_->isReloadingBrowse();
}

QString MediaGridModel::emptyText() const {
    return kind_ == Kind::search ? resultCountText(count_) : QString();
}

void MediaGridModel::refreshShape() {
    if (!detail_) return;
    const auto generation = kind_ == Kind::browse ? detail_->browseGeneration() : detail_->searchGeneration();
    const auto total = kind_ == Kind::browse ? detail_->browseTotal() : detail_->searchResultCount();
    // Qt rows are ints: a total of 3,000,000,000 is held at 2,147,483,647, and a negative one
    // becomes 0.
    const int count = static_cast<int>(std::clamp<std::int64_t>(total, 0, std::numeric_limits<int>::max()));
    // Either difference forces a reset: 500 rows replaced by 500 others still arrive under a new
    // generation.
    if (generation == generation_ && count == count_) return;
    beginResetModel();
    generation_ = generation;
    count_ = count;
    // Stamps are filed by row number, and after a reset the same number may stand for another
    // item.
    shownKeys_.clear();
    endResetModel();
    // Sent even when only the generation moved, since the generation property notifies through
    // this signal too.
    Q_EMIT countChanged();
}

void MediaGridModel::setVisibleRange(int first, int last) {
    first = std::clamp(first, 0, count_);
    // The lower bound is the clamped first, so a reversed range becomes empty: with 100 rows, (5,
    // 3) gives 5 ..< 5 and (-3, 120) gives 0 ..< 100.
    last = std::clamp(last, first, count_);
    // Stored before the refresh below, which clips to these members.
    visibleFirst_ = first;
    visibleLast_ = last;
    // Keep only what cells were last told. A row that came into view may have been
    // drawn, while the view still moved, before its record arrived, so one holding
    // a record is refreshed rather than assumed current.
    QHash<int, std::pair<qint64, qint64>> keys;
    for (int row = first; row < last; ++row) {
        if (const auto shown = shownKeys_.constFind(row); shown != shownKeys_.cend())
            keys.insert(row, *shown);
        else if (!photoAt(row))
            keys.insert(row, shownStamp(row));  // a placeholder either way
    }
    // Rows that left the range lose their stamps here, so a loaded one is announced again when it
    // returns.
    shownKeys_ = std::move(keys);
    if (!detail_) return;
    refreshVisibleRows(first, last);
    if (kind_ == Kind::browse)
        detail_->hydrateBrowseViewport(first, last);
    else
        detail_->hydrateSearchViewport(first, last);
}

void MediaGridModel::setPositionIndex(int row, bool atTop) {
    // Only the browse grid passes on atTop; a search grid keeps just the row.
    if (!detail_ || row < 0) return;
    if (kind_ == Kind::browse)
        detail_->setBrowsePlace(row, atTop);
    else
        detail_->setSearchPositionIndex(row);
}

void MediaGridModel::scrollTargetReached() {
    if (!detail_) return;
    if (kind_ == Kind::browse)
        detail_->browseScrollTargetReached();
    else
        detail_->searchScrollTargetReached();
}

void MediaGridModel::refreshVisibleRows(std::int64_t lower, std::int64_t upper) {
    // Clips the changed rows to the visible ones: with 40 ..< 80 visible, a change to 60 ..< 200
    // checks 60 ..< 80. Ranges that don't meet leave the loop with nothing to do.
    const int first = static_cast<int>(std::max<std::int64_t>(lower, visibleFirst_));
    const int last = static_cast<int>(std::min<std::int64_t>(upper, visibleLast_));
    int runStart = -1;
    int refreshed = 0;
    // Joins neighbouring changed rows into one signal. If rows 12, 13 and 16 changed, reaching 14
    // emits 12 to 13 and reaching 17 emits 16 alone. `end` is exclusive, while dataChanged takes
    // an inclusive last row.
    const auto flush = [&](int end) {
        if (runStart >= 0) Q_EMIT dataChanged(index(runStart), index(end - 1));
        runStart = -1;
    };
    for (int row = first; row < last; ++row) {
        const auto key = shownStamp(row);
        const auto shown = shownKeys_.find(row);
        if (shown != shownKeys_.end() && *shown == key) {
            flush(row);
            continue;
        }
        // Recorded before the run is emitted, so a refresh set off by dataChanged finds these rows
        // current and doesn't announce them again.
        shownKeys_.insert(row, key);
        ++refreshed;
        if (runStart < 0) runStart = row;
    }
    // A run that reaches the last row has no unchanged row after it to close it.
    flush(last);
    if (refreshed > 0)
        qCInfo(lcBrowsePerformance).noquote()
            << QStringLiteral("grid visible refresh visible=%1 refreshed=%2 first=%3 last=%4")
                   .arg(visibleLast_ - visibleFirst_)
                   .arg(refreshed)
                   .arg(visibleFirst_)
                   .arg(visibleLast_ - 1);
}

}  // namespace pax
