#pragma once

// Selection in the detail pane's two grids: the click rules (Ctrl toggles,
// Shift extends from the anchor, a plain click selects while selection is
// active and opens the viewer otherwise), browse ranges read from the library
// as ids alone, the records of the selection for the batch actions, and the
// toolbar's Select / Done. The selection itself lives in the
// pane model, which the grids read for their marks.

#include "Database/Photo.h"
#include "Platform/Cancellation.h"

#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace pax {

class DetailLibraryReads;
class BrowsePager;

class DetailSelectionController final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The detail pane makes its selection controller.")
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(bool armed READ armed NOTIFY changed)
    Q_PROPERTY(int count READ count NOTIFY changed)
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    Q_PROPERTY(QString selectLabel READ selectLabel NOTIFY changed)
    Q_PROPERTY(QString selectHelp READ selectHelp NOTIFY changed)

public:
    enum class Grid { search, browse };
    enum class Outcome { openedViewer, extendedRange, toggled };
    struct Modifiers {
        bool shift = false;
        bool control = false;
    };
    DetailSelectionController(BrowsePager& pane, DetailLibraryReads& reads, QObject* parent = nullptr);
    ~DetailSelectionController() override;

    bool active() const;
    bool armed() const;
    int count() const;
    QString countText() const;
    QString selectLabel() const;
    QString selectHelp() const;

    // The click rules for record `photo` at grid index `index`, with the
    // modifiers held during that click.
    Outcome handleClick(Grid grid, const Photo& photo, std::int64_t index, Modifiers modifiers);
    // A click on a cell of the grid the pane shows, with the click's own
    // modifier flags (Qt::KeyboardModifiers); an unloaded row has no record.
    Q_INVOKABLE void click(qint64 index, int modifiers);
    // The keyboard moved the grid's current cell from `from` to `index`
    // (Qt::KeyboardModifiers held): the cell becomes the anchor, which F
    // opens; with Shift the selection takes in the cells from the anchor (the
    // cell it left, when there is none) to it, as a Shift+click does.
    Q_INVOKABLE void keyMove(qint64 index, qint64 from, int modifiers);
    // Return on a cell: its viewer opens, whatever is selected.
    Q_INVOKABLE void open(qint64 index);
    // Adds the ids of browse rows lower ..< upper once they arrive; a read the
    // scope left behind is stopped and adds nothing.
    QCoro::Task<> selectBrowseRange(std::int64_t lower, std::int64_t upper);
    // The selected records: while searching, those among the hits in hit
    // order; while browsing, every selected record in ascending id order.
    // Records neither loaded nor found are skipped.
    QCoro::Task<std::vector<Photo>> selectedPhotos();

    Q_INVOKABLE void endSelection();
    Q_INVOKABLE void toggleSelectionMode();

Q_SIGNALS:
    void changed();
    // Open the viewer of the search or browse grid at the index.
    void viewerRequested(bool search, qint64 index);
    // A browse range has been read (and added, unless the scope moved on).
    void rangeFinished();

private:
    CancellationToken rangeCancellation(const QString& scope);
    void scopeMoved();

    BrowsePager& pane_;
    DetailLibraryReads& reads_;
    // Stops the range reads of the scope they began in once it is left.
    std::unique_ptr<CancellationSource> rangeSource_;
    QString rangeScope_;
};

}  // namespace pax
