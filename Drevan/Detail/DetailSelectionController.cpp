#include "Detail/DetailSelectionController.h"

#include "Browse/DetailLibraryReads.h"
#include "Browse/LibraryDetailModel.h"

#include <QPointer>

#include <algorithm>
#include <map>

namespace pax {

DetailSelectionController::DetailSelectionController(LibraryDetailModel& pane, DetailLibraryReads& reads,
                                                     QObject* parent)
    : QObject(parent), pane_(pane), reads_(reads) {
    connect(&pane_, &LibraryDetailModel::selectionChanged, this, &DetailSelectionController::changed);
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
    if (!photo.id) return openViewer();
    auto selected = pane_.selectedIDs();
    const auto anchor = pane_.selectionAnchor();
    if (modifiers.shift && anchor && !selected.empty()) {
        const std::int64_t a = *anchor;
        if (grid == Grid::search) {
            const auto& hits = pane_.searchOrdered();
            const auto n = std::int64_t(hits.size());
            if (n > 0) {
                const auto lower = std::clamp(std::min(index, a), std::int64_t(0), n - 1);
                const auto upper = std::min(std::max(index, a) + 1, n);
                for (auto i = lower; i < upper; ++i) selected.insert(hits[std::size_t(i)].id);
                pane_.setSelection(std::move(selected), anchor, pane_.selectionArmed());
            }
        } else {
            selectBrowseRange(std::min(index, a), std::max(index, a) + 1);
        }
        return Outcome::extendedRange;
    }
    if (!modifiers.control && !pane_.selectionArmed() && selected.empty()) return openViewer();
    const auto id = *photo.id;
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

QCoro::Task<> DetailSelectionController::selectBrowseRange(std::int64_t lower, std::int64_t upper) {
    QPointer<DetailSelectionController> self(this);
    // One query for every chunk, so a range reads one consistent order.
    const auto scope = pane_.activeBrowseScopeKey();
    auto query = pane_.browseQuery();
    std::vector<std::int64_t> ids;
    ids.reserve(std::size_t(std::max<std::int64_t>(0, upper - lower)));
    for (auto offset = std::max<std::int64_t>(0, lower); offset < upper; offset += rangeChunk) {
        query.offset = offset;
        query.limit = std::min(rangeChunk, upper - offset);
        const auto rows = co_await reads_.browsePage(query);
        if (!self) co_return;
        for (const auto& row : rows)
            if (row.id) ids.push_back(*row.id);
        if (std::int64_t(rows.size()) < query.limit) break;  // the list ends here
    }
    // A scope change meanwhile cleared the selection; these rows belong to the old scope.
    if (pane_.activeBrowseScopeKey() == scope) {
        auto selected = pane_.selectedIDs();
        selected.insert(ids.begin(), ids.end());
        pane_.setSelection(std::move(selected), pane_.selectionAnchor(), pane_.selectionArmed());
    }
    Q_EMIT rangeFinished();
}

QCoro::Task<std::vector<Photo>> DetailSelectionController::selectedPhotos() {
    QPointer<DetailSelectionController> self(this);
    std::vector<Photo> result;
    if (pane_.isSearching()) {
        std::vector<std::int64_t> hits;
        std::vector<std::int64_t> missing;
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
        for (const auto id : hits) {
            if (const auto found = pane_.searchLoaded().find(id); found != pane_.searchLoaded().end())
                result.push_back(found->second);
            else if (const auto got = fetched.find(id); got != fetched.end())
                result.push_back(got->second);
        }
        co_return result;
    }
    std::map<std::int64_t, const Photo*> loaded;
    for (const auto& [index, photo] : pane_.browseLoaded())
        if (photo.id) loaded.emplace(*photo.id, &photo);  // the first row met wins
    std::vector<std::int64_t> missing;
    for (const auto id : pane_.selectedIDs())
        if (!loaded.contains(id)) missing.push_back(id);
    std::map<std::int64_t, Photo> fetched;
    if (!missing.empty()) {
        auto records = co_await reads_.photos(missing);
        if (!self) co_return result;
        for (auto& photo : records)
            if (photo.id) fetched[*photo.id] = std::move(photo);
        // The loaded rows may have moved while the read ran; take them again.
        loaded.clear();
        for (const auto& [index, photo] : pane_.browseLoaded())
            if (photo.id) loaded.emplace(*photo.id, &photo);
    }
    // The selection as it is once the read returned.
    for (const auto id : pane_.selectedIDs()) {
        if (const auto found = loaded.find(id); found != loaded.end())
            result.push_back(*found->second);
        else if (const auto got = fetched.find(id); got != fetched.end())
            result.push_back(got->second);
    }
    co_return result;
}

void DetailSelectionController::endSelection() {
    pane_.setSelection({}, std::nullopt, false);
}

void DetailSelectionController::toggleSelectionMode() {
    if (!pane_.selectionArmed() && pane_.selectedIDs().empty())
        pane_.setSelection({}, std::nullopt, true);
    else
        endSelection();
}

}  // namespace pax
