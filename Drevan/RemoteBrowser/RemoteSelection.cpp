/*
 * Holds which photos of a grid are selected and turns each tile click into a change of that
 * selection or a request to open the viewer. The click handler and the mode switches all write
 * through set(), so ids, anchor and armed flag move together and listeners hear one changed() per
 * real change.
 */
#include "RemoteBrowser/RemoteSelection.h"

#include "Platform/MainThread.h"

#include <algorithm>

namespace pax {

RemoteSelection::Modifiers RemoteSelection::Modifiers::fromQt(int keyboardModifiers) {
    return {(keyboardModifiers & Qt::ShiftModifier) != 0, (keyboardModifiers & Qt::ControlModifier) != 0};
}

RemoteSelection::RemoteSelection(QObject* parent) : QObject(parent) {}

QString RemoteSelection::countText() const {
    if (selectedIDs_.empty()) return QStringLiteral("Click photos to select");
    return QString::number(qint64(selectedIDs_.size())) + QStringLiteral(" selected");
}

QString RemoteSelection::selectLabel() const {
    return isSelecting() ? QStringLiteral("Done") : QStringLiteral("Select");
}

QString RemoteSelection::selectHelp() const {
    return selectionArmed_ ? QStringLiteral("Exit selection mode (Esc)")
                           : QStringLiteral("Select photos to download (or Ctrl+click any photo)");
}

void RemoteSelection::setShowBatchCollect(bool shown) {
    assertMainThread("RemoteSelection");
    if (showBatchCollect_ == shown) return;
    showBatchCollect_ = shown;
    Q_EMIT showBatchCollectChanged();
}

void RemoteSelection::setBatchNewCollectionName(const QString& name) {
    assertMainThread("RemoteSelection");
    if (batchNewCollectionName_ == name) return;
    batchNewCollectionName_ = name;
    Q_EMIT batchNewCollectionNameChanged();
}

void RemoteSelection::set(std::set<std::int64_t> ids, std::optional<std::int64_t> anchor, bool armed) {
    if (ids == selectedIDs_ && anchor == selectionAnchor_ && armed == selectionArmed_) return;
    selectedIDs_ = std::move(ids);
    selectionAnchor_ = anchor;
    selectionArmed_ = armed;
    Q_EMIT changed();
}

RemoteSelection::ClickOutcome RemoteSelection::handleTileClick(const PhotoDTO& photo, std::int64_t index,
                                                               const std::vector<PhotoDTO>& visiblePhotos,
                                                               Modifiers modifiers) {
    const auto count = std::int64_t(visiblePhotos.size());
    // Without an anchor, or with nothing selected, a Shift-click falls through and is treated like
    // a click without Shift.
    if (modifiers.shift && selectionAnchor_ && !selectedIDs_.empty() && count > 0) {
        // The clamp covers an anchor taken when the list was longer: with anchor 5, a click at 2
        // and 4 photos, from is 2 and to is 3, so the ids at 2 and 3 join. The anchor stays, so
        // the next Shift-click measures from the same tile, and ids already added remain.
        const std::int64_t from = std::clamp(std::min(*selectionAnchor_, index), std::int64_t(0), count - 1);
        const std::int64_t to = std::clamp(std::max(*selectionAnchor_, index), std::int64_t(0), count - 1);
        std::set<std::int64_t> ids = selectedIDs_;
        for (std::int64_t at = from; at <= to; ++at) ids.insert(visiblePhotos[std::size_t(at)].id);
        set(std::move(ids), selectionAnchor_, selectionArmed_);
        return ClickOutcome::extendedRange;
    }
    if (!modifiers.command && !isSelecting()) return ClickOutcome::openViewer;
    std::set<std::int64_t> ids = selectedIDs_;
    // Deselecting leaves the anchor where it was; adding a photo here moves it to the clicked
    // index.
    if (ids.erase(photo.id) > 0) {
        set(std::move(ids), selectionAnchor_, selectionArmed_);
    } else {
        ids.insert(photo.id);
        set(std::move(ids), index, selectionArmed_);
    }
    return ClickOutcome::toggled;
}

void RemoteSelection::exitSelectionMode() {
    assertMainThread("RemoteSelection");
    set({}, std::nullopt, false);
}

void RemoteSelection::toggleSelectionMode() {
    assertMainThread("RemoteSelection");
    // Photos picked by Ctrl+click count as selecting although the flag is off, so the toggle then
    // clears them rather than arming.
    if (isSelecting())
        exitSelectionMode();
    else
        set(selectedIDs_, selectionAnchor_, true);
}

void RemoteSelection::clearSelectedPhotos() {
    set({}, std::nullopt, selectionArmed_);
}

}  // namespace pax
