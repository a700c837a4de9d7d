#pragma once

// The selection of a remote library's grid: the selected photo ids, the anchor
// a Shift-click extends from, whether selection mode was switched on from the
// toolbar, and the bar's collection popover with its new-name field. A click
// on a tile follows the modifiers held during that click: Shift adds the range
// from the anchor, Ctrl (or selection mode) toggles, a plain click outside
// selection mode opens the viewer. Main thread only.

#include "PaxellonKit/Core/PhotoMessages.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace pax {

class RemoteSelection : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The remote library detail makes its selection.")
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(bool isSelecting READ isSelecting NOTIFY changed)
    Q_PROPERTY(bool selectionArmed READ selectionArmed NOTIFY changed)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    Q_PROPERTY(QString selectLabel READ selectLabel NOTIFY changed)
    Q_PROPERTY(QString selectHelp READ selectHelp NOTIFY changed)
    Q_PROPERTY(
        bool showBatchCollect READ showBatchCollect WRITE setShowBatchCollect NOTIFY showBatchCollectChanged)
    Q_PROPERTY(QString batchNewCollectionName READ batchNewCollectionName WRITE setBatchNewCollectionName
                   NOTIFY batchNewCollectionNameChanged)

public:
    struct Modifiers {
        bool shift = false;
        // Ctrl on this system.
        bool command = false;
        static Modifiers fromQt(int keyboardModifiers);
    };
    enum class ClickOutcome { openViewer, extendedRange, toggled };

    explicit RemoteSelection(QObject* parent = nullptr);

    const std::set<std::int64_t>& selectedIDs() const { return selectedIDs_; }
    const std::optional<std::int64_t>& selectionAnchor() const { return selectionAnchor_; }
    bool selectionArmed() const { return selectionArmed_; }
    bool isSelecting() const { return selectionArmed_ || !selectedIDs_.empty(); }
    int count() const { return int(selectedIDs_.size()); }
    // The ids in the set's order, as the bar's actions send them.
    std::vector<std::int64_t> selectedIDList() const { return {selectedIDs_.begin(), selectedIDs_.end()}; }
    Q_INVOKABLE bool contains(qint64 photoID) const { return selectedIDs_.contains(photoID); }

    // "3 selected", or "Click photos to select".
    QString countText() const;
    // The toolbar button: "Done" while selecting, else "Select".
    QString selectLabel() const;
    QString selectHelp() const;

    bool showBatchCollect() const { return showBatchCollect_; }
    void setShowBatchCollect(bool shown);
    QString batchNewCollectionName() const { return batchNewCollectionName_; }
    void setBatchNewCollectionName(const QString& name);

    // A click on `photo` at `index` of `visiblePhotos`, the list the grid shows.
    // openViewer: nothing changed here, the caller opens the viewer.
    ClickOutcome handleTileClick(const PhotoDTO& photo, std::int64_t index,
                                 const std::vector<PhotoDTO>& visiblePhotos, Modifiers modifiers);

    Q_INVOKABLE void exitSelectionMode();
    Q_INVOKABLE void toggleSelectionMode();
    // A new or cleared search: the selection and its anchor go, selection mode stays.
    void clearSelectedPhotos();
    // All three fields at once; one notice when any changed.
    void set(std::set<std::int64_t> ids, std::optional<std::int64_t> anchor, bool armed);

Q_SIGNALS:
    void changed();
    void showBatchCollectChanged();
    void batchNewCollectionNameChanged();

private:
    std::set<std::int64_t> selectedIDs_;
    std::optional<std::int64_t> selectionAnchor_;
    bool selectionArmed_ = false;
    bool showBatchCollect_ = false;
    QString batchNewCollectionName_;
};

}  // namespace pax
