#pragma once

// The cells of a remote library's grid: `visibleCount` of them, a tile for
// each loaded photo and a placeholder for every index past the loaded list.
// Each cell has a key (the photo's id shifted left by 4 bits, plus 8 when the
// host reports it pending, 4 when selected, 2 in selection mode; 0 for a
// placeholder): only cells whose key changed are told to redraw, and a new
// generation rebuilds them all. The count is the host's word and may be
// anything: the grid offers up to `largestCount` rows, and only the loaded
// cells hold a key, so memory and work follow what is loaded, never that
// count. Main thread only.

#include "Browse/LibraryScope.h"
#include "PaxellonKit/Core/PhotoMessages.h"

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>

#include <cstdint>
#include <optional>
#include <set>
#include <vector>

namespace pax {

class PhotoRows;

// The key of the cell at `index` over `photos`.
std::uint64_t remoteCellKey(const std::vector<PhotoDTO>& photos, std::int64_t index,
                            const std::set<std::int64_t>& selectedIDs, bool isSelecting);
// A tile is drawn as a stack for the representative photo of a stack that is
// not a video, except inside a collection.
bool remoteTileIsStacked(const PhotoDTO& photo, const LibraryScope& scope);

class RemoteGridModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The remote detail makes its grid's cells.")
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // A count, a number to QML (exact far past any count reached), as Qt's QML
    // tooling has no type for a 64-bit integer.
    Q_PROPERTY(double generation READ generation NOTIFY generationChanged)
    // The most rows the view showing the cells can scroll through; the
    // count stops there.
    Q_PROPERTY(qint64 rowLimit READ rowLimit WRITE setRowLimit NOTIFY rowLimitChanged)

public:
    enum Role {
        LoadedRole = Qt::UserRole + 1,
        PhotoIDRole,
        CellKeyRole,  // the key as text: it does not fit a JavaScript number
        FileNameRole,
        IsVideoRole,
        DurationTextRole,
        IsStackedRole,
        IsPendingRole,
        SelectionActiveRole,
        IsSelectedRole,
        AccessibleTextRole,
    };

    // The most rows the grid offers whatever its view: an int row with room
    // for the view's own index arithmetic.
    static constexpr std::int64_t largestCount = std::int64_t(1) << 30;

    explicit RemoteGridModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return int(count_); }
    qint64 generation() const { return generation_; }
    qint64 rowLimit() const { return rowLimit_; }
    void setRowLimit(qint64 limit);
    const std::vector<PhotoDTO>& photos() const { return photos_; }
    // The photo of a loaded cell.
    std::optional<PhotoDTO> photoAt(std::int64_t index) const;
    std::uint64_t cellKey(std::int64_t index) const;
    // How many cell keys the model holds: one per loaded cell, whatever the count.
    std::size_t heldKeyCount() const { return keys_.size(); }

    // What the detail shows; each tells only the cells whose key changed.
    void setPhotos(std::vector<PhotoDTO> photos);
    // Keeps the photos before `from` and puts `rows` after them: a page
    // costs the rows it brings, however many are shown.
    void replacePhotos(std::size_t from, std::vector<PhotoDTO> rows);
    // The same with the rows of `list` from `from` on, read straight into
    // the grid's own list.
    void replacePhotos(std::size_t from, const PhotoRows& list);
    void setVisibleCount(std::int64_t count);
    void setSelection(std::set<std::int64_t> selectedIDs, bool isSelecting);
    void setScope(LibraryScope scope);
    // A new generation rebuilds every cell.
    void setGeneration(qint64 generation);

Q_SIGNALS:
    void countChanged();
    void generationChanged();
    void rowLimitChanged();

private:
    // Works the loaded cells' keys out again from row `from` on (those
    // before it are as they were) and tells the runs of cells whose key
    // changed; every cell past them is a placeholder keyed 0.
    void updateKeys(std::size_t from);
    std::size_t loadedRows() const;
    // Inserts or removes rows up to the announced count within the limit.
    void applyCount();

    std::vector<PhotoDTO> photos_;
    // The keys of the first min(count, loaded photos) cells.
    std::vector<std::uint64_t> keys_;
    // The host's count as the grid takes it, and the rows it offers of it.
    std::int64_t announced_ = 0;
    std::int64_t rowLimit_ = largestCount;
    std::int64_t count_ = 0;
    std::set<std::int64_t> selected_;
    bool isSelecting_ = false;
    LibraryScope scope_ = LibraryScope::all();
    qint64 generation_ = 0;
};

}  // namespace pax
