/*
 * Turns clicks and key moves on the grids into changes of the selection held by the pane, or into
 * a request to open the viewer. Search ranges are resolved at once from the ordered hits, while
 * browse ranges are read from the library by a coroutine and added when the ids arrive. Because
 * the pane can move on during a read, each coroutine checks after its await that the controller
 * still exists, and range reads share one cancellation source per scope. The toolbar texts are
 * derived from the pane on each call, with nothing cached here.
 */
#include "Detail/DetailSelectionController.h"

#include "Browse/BrowsePager.h"
#include "Browse/DetailLibraryReads.h"

#include <QPointer>

#include <algorithm>
#include <map>
#include <unordered_map>

namespace pax {

DetailSelectionController::DetailSelectionController(BrowsePager& pane, DetailLibraryReads& reads,
                                                     QObject* parent)
    : QObject(parent), pane_(pane), reads_(reads) {
    connect(&pane_, &BrowsePager::selectionChanged, this, &DetailSelectionController::changed);
    connect(&pane_, &BrowsePager::scopeChanged, this, &DetailSelectionController::scopeMoved);
}

DetailSelectionController::~DetailSelectionController() {
    // Reads still running are told to stop; their coroutines then find their guard pointer null
    // and touch nothing.
    if (rangeSource_) rangeSource_->cancel();
}

// Ranges of one scope share a source, so a second Shift+click does not cancel the first one's
// read. Asking for another scope cancels the old source before replacing it.
CancellationToken DetailSelectionController::rangeCancellation(const QString& scope) {
    if (!rangeSource_ || rangeScope_ != scope) {
        if (rangeSource_) rangeSource_->cancel();
        rangeSource_ = std::make_unique<CancellationSource>();
        rangeScope_ = scope;
    }
    return rangeSource_->token();
}

void DetailSelectionController::scopeMoved() {
    // A scope signal that leaves the key equal to the one the reads began under lets them run on.
    if (!rangeSource_ || pane_.browseScopeKey() == rangeScope_) return;
    rangeSource_->cancel();
    rangeSource_.reset();
}

bool DetailSelectionController::active() const {
    return pane_.selectionActive();
}

bool DetailSelectionController::armed() const {
    return pane_.selectionArmed();
}

int DetailSelectionController::count() const {
    return int(pane_.selectedIDs().size());
}

QString DetailSelectionController::countText() const {
    if (pane_.selectedIDs().empty()) return QStringLiteral("Click photos to select");
    return QStringLiteral("%1 selected").arg(pane_.selectedIDs().size());
}

QString DetailSelectionController::selectLabel() const {
    return pane_.selectionActive() ? QStringLiteral("Done") : QStringLiteral("Select");
}

QString DetailSelectionController::selectHelp() const {
    return pane_.selectionArmed()
               ? QStringLiteral("Exit selection mode (Esc)")
               : QStringLiteral("Select photos for batch actions (or Ctrl+click any photo)");
}

DetailSelectionController::Outcome DetailSelectionController::handleClick(Grid grid, const Photo& photo,
                                                                          std::int64_t index,
                                                                          Modifiers modifiers) {
    const auto openViewer = [&] {
        Q_EMIT viewerRequested(grid == Grid::search, index);
        return Outcome::openedViewer;
    };
    // A row without an id cannot be selected, so it opens the viewer even while selection is
    // active.
    if (!photo.id) return openViewer();
    auto selected = pane_.selectedIDs();
    const auto anchor = pane_.selectionAnchor();
    // Shift extends only with both an anchor and something selected. Otherwise the click is judged
    // by the rules further down, so Shift alone on an empty, unarmed selection opens the viewer.
    if (modifiers.shift && anchor && !selected.empty()) {
        const std::int64_t a = *anchor;
        if (grid == Grid::search) {
            const auto& hits = pane_.searchOrdered();
            const auto n = std::int64_t(hits.size());
            if (n > 0) {
                // With anchor 7, a click at 3 and 6 hits, lower is 3 and upper is min(8, 6) = 6,
                // so rows 3 to 5 are added. The clamp matters because the anchor may lie beyond a
                // hit list that has since become shorter.
                const auto lower = std::clamp(std::min(index, a), std::int64_t(0), n - 1);
                const auto upper = std::min(std::max(index, a) + 1, n);
                for (auto i = lower; i < upper; ++i) selected.insert(hits[std::size_t(i)].id);
                // The anchor is passed back unchanged, so the next Shift+click measures from the
                // same cell. Ids selected earlier stay, since a range only adds.
                pane_.setSelection(std::move(selected), anchor, pane_.selectionArmed());
            }
        } else {
            // The task is not awaited: the outcome is returned while the ids may still be on their
            // way.
            selectBrowseRange(std::min(index, a), std::max(index, a) + 1);
        }
        return Outcome::extendedRange;
    }
    if (!modifiers.control && !pane_.selectionArmed() && selected.empty()) return openViewer();
    const auto id = *photo.id;
    // Deselecting keeps the old anchor, while selecting moves it to the clicked cell.
    if (selected.erase(id)) {
        pane_.setSelection(std::move(selected), anchor, pane_.selectionArmed());
    } else {
        selected.insert(id);
        pane_.setSelection(std::move(selected), index, pane_.selectionArmed());
    }
    return Outcome::toggled;
}

void DetailSelectionController::click(qint64 index, int modifiers) {
    const Modifiers held{(modifiers & Qt::ShiftModifier) != 0, (modifiers & Qt::ControlModifier) != 0};
    // Stays without an id when the row is not loaded, which handleClick answers by opening the
    // viewer.
    Photo photo;
    if (pane_.isSearching()) {
        const auto& hits = pane_.searchOrdered();
        if (index >= 0 && index < qint64(hits.size())) {
            const auto found = pane_.searchLoaded().find(hits[std::size_t(index)].id);
            if (found != pane_.searchLoaded().end()) photo = found->second;
        }
        handleClick(Grid::search, photo, index, held);
        return;
    }
    if (const auto found = pane_.browseLoaded().find(index); found != pane_.browseLoaded().end())
        photo = found->second;
    handleClick(Grid::browse, photo, index, held);
}

void DetailSelectionController::keyMove(qint64 index, qint64 from, int modifiers) {
    if (index < 0) return;
    if (!(modifiers & Qt::ShiftModifier)) {
        pane_.setSelectionAnchor(index);
        return;
    }
    // Moving with Shift from 4 to 5 without an anchor takes 4 as the anchor and selects both
    // cells. A negative starting cell counts as 0.
    const std::int64_t anchor = pane_.selectionAnchor().value_or(std::max<qint64>(from, 0));
    const auto lower = std::min<std::int64_t>(index, anchor);
    const auto upper = std::max<std::int64_t>(index, anchor) + 1;
    if (pane_.isSearching()) {
        const auto& hits = pane_.searchOrdered();
        auto selected = pane_.selectedIDs();
        for (auto at = lower; at < std::min(upper, std::int64_t(hits.size())); ++at)
            selected.insert(hits[std::size_t(at)].id);
        pane_.setSelection(std::move(selected), anchor, pane_.selectionArmed());
        return;
    }
    // Set before the read starts, because the range read adds ids but leaves the anchor alone.
    pane_.setSelectionAnchor(anchor);
    selectBrowseRange(lower, upper);
}

void DetailSelectionController::open(qint64 index) {
    if (index >= 0) Q_EMIT viewerRequested(pane_.isSearching(), index);
}

QCoro::Task<> DetailSelectionController::selectBrowseRange(std::int64_t lower, std::int64_t upper) {
    QPointer<DetailSelectionController> self(this);
    lower = std::max<std::int64_t>(0, lower);
    // Remembered before the await, to be compared with the scope in force when the ids arrive.
    const auto scope = pane_.activeBrowseScopeKey();
    std::vector<std::int64_t> ids;
    if (lower < upper) {
        auto query = pane_.browseQuery();
        query.offset = lower;
        // The upper bound is exclusive: rows 3 ..< 8 become offset 3 and limit 5.
        query.limit = upper - lower;
        ids = co_await reads_.browseRangeIDs(std::move(query), rangeCancellation(scope));
        if (!self) co_return;
    }
    // A scope change meanwhile cleared the selection; these rows belong to the old scope.
    if (pane_.activeBrowseScopeKey() == scope) pane_.addSelectedIDs(std::move(ids));
    // Also sent for an empty range and after a scope change, so a waiting listener is released
    // either way.
    Q_EMIT rangeFinished();
}

QCoro::Task<std::vector<Photo>> DetailSelectionController::selectedPhotos() {
    QPointer<DetailSelectionController> self(this);
    std::vector<Photo> result;
    if (pane_.isSearching()) {
        std::vector<std::int64_t> hits;
        std::vector<std::int64_t> missing;
        // Walking the hits rather than the selection gives hit order and leaves out selected ids
        // that are not among the hits.
        for (const auto& hit : pane_.searchOrdered()) {
            if (!pane_.selectedIDs().contains(hit.id)) continue;
            hits.push_back(hit.id);
            if (!pane_.searchLoaded().contains(hit.id)) missing.push_back(hit.id);
        }
        std::map<std::int64_t, Photo> fetched;
        if (!missing.empty()) {
            auto records = co_await reads_.photos(missing);
            if (!self) co_return result;
            for (auto& photo : records)
                if (photo.id) fetched[*photo.id] = std::move(photo);
        }
        // The loaded photos are looked up again here, since they may have changed during the read;
        // a fetched record only fills a gap.
        for (const auto id : hits) {
            if (const auto found = pane_.searchLoaded().find(id); found != pane_.searchLoaded().end())
                result.push_back(found->second);
            else if (const auto got = fetched.find(id); got != fetched.end())
                result.push_back(got->second);
        }
        co_return result;
    }
    // The map points into the pane's loaded rows instead of copying them, so it is valid only
    // until those rows change.
    const auto loadedRows = [this] {
        std::unordered_map<std::int64_t, const Photo*> loaded;
        loaded.reserve(pane_.browseLoaded().size());
        for (const auto& [index, photo] : pane_.browseLoaded())
            if (photo.id) loaded.emplace(*photo.id, &photo);  // the first row met wins
        return loaded;
    };
    auto loaded = loadedRows();
    std::vector<std::int64_t> missing;
    for (const auto id : pane_.selectedIDs())
        if (!loaded.contains(id)) missing.push_back(id);
    std::vector<Photo> fetched;
    if (!missing.empty()) {
        fetched = co_await reads_.photos(std::move(missing));
        if (!self) co_return result;
        // The loaded rows may have moved while the read ran; take them again.
        loaded = loadedRows();
    }
    // The fetched records by ascending id, as the library mostly returns them
    // already; of one id the later record counts.
    std::erase_if(fetched, [](const Photo& photo) { return !photo.id; });
    // Dereferences both ids, which is why records without one are dropped first.
    const auto byID = [](const Photo& a, const Photo& b) { return *a.id < *b.id; };
    if (!std::is_sorted(fetched.begin(), fetched.end(), byID))
        std::stable_sort(fetched.begin(), fetched.end(), byID);
    // The selection as it is once the read returned, ascending as the fetched records.
    result.reserve(pane_.selectedIDs().size());
    // Walks the two ascending lists side by side. With fetched ids 4, 4, 9 and selection 4, 7, 9,
    // id 4 takes the second record, 7 matches no fetched one and 9 takes the last. A loaded row is
    // preferred over a fetched record.
    auto next = fetched.begin();
    for (const auto id : pane_.selectedIDs()) {
        while (next != fetched.end() && *next->id < id) ++next;
        auto last = next;
        while (next != fetched.end() && *next->id == id) last = next++;
        if (const auto found = loaded.find(id); found != loaded.end())
            result.push_back(*found->second);
        else if (last != fetched.end() && *last->id == id)
            result.push_back(std::move(*last));
    }
    co_return result;
}

void DetailSelectionController::endSelection() {
    pane_.setSelection({}, std::nullopt, false);
}

void DetailSelectionController::toggleSelectionMode() {
    // A selection begun with Ctrl+click is active without being armed, so toggling then clears it
    // instead of arming the mode.
    if (!pane_.selectionArmed() && pane_.selectedIDs().empty())
        pane_.setSelection({}, std::nullopt, true);
    else
        endSelection();
}

}  // namespace pax
