#pragma once

// ViewerNavigation: the viewer's position in the ordered list it was opened
// from (the browse grid or ordered search results), with photos cached by
// position and the opener's loader for blocks of 48 positions.
//
// Main thread only. Held through a shared pointer: a move keeps the object
// alive while its block loads, so closing the viewer mid-load is safe.

#include "Database/Photo.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace pax {

class ViewerNavigation final : public QObject, public std::enable_shared_from_this<ViewerNavigation> {
    Q_OBJECT
    Q_PROPERTY(qint64 index READ index NOTIFY indexChanged)
    Q_PROPERTY(qint64 count READ count CONSTANT)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)

public:
    // One entry per position of start ..< end, in position order; an empty
    // entry for a record that could no longer be read, so the entries after
    // it keep their positions. A failed read is a short or empty array.
    using Loader =
        std::function<QCoro::Task<std::vector<std::optional<Photo>>>(std::int64_t start, std::int64_t end)>;
    static constexpr std::int64_t blockSize = 48;
    // The cache is cut back to the window around the current position beyond this.
    static constexpr std::int64_t cacheLimit = 288;
    static constexpr std::int64_t cacheRadius = 144;

    // `count` is at least 1; `index` is clamped into the list. `current` is
    // stored under `index` in `cached`.
    static std::shared_ptr<ViewerNavigation> make(std::int64_t count, std::int64_t index, Photo current,
                                                  std::map<std::int64_t, Photo> cached, Loader fetch);

    std::int64_t count() const { return count_; }
    std::int64_t index() const { return index_; }
    const Photo& current() const { return current_; }
    bool isLoading() const { return isLoading_; }
    bool canMoveBack() const { return index_ >= 1 && !isLoading_; }
    bool canMoveForward() const { return index_ + 1 < count_ && !isLoading_; }

    // Steps by `offset` (the viewer uses -1 and +1). A position whose record
    // vanished is stepped over in the same direction. True when it moved;
    // false while a block loads, at the list's ends or when nothing could be
    // loaded there.
    QCoro::Task<bool> move(std::int64_t offset);

    // Positions known: a photo, or empty for a vanished record.
    const std::map<std::int64_t, std::optional<Photo>>& cached() const { return cached_; }

Q_SIGNALS:
    void indexChanged();
    void currentChanged();
    void isLoadingChanged();

private:
    ViewerNavigation(std::int64_t count, std::int64_t index, Photo current, Loader fetch);
    QCoro::Task<> loadBlock(std::int64_t position);
    void setLoading(bool loading);
    void trimCache();

    std::int64_t count_;
    std::int64_t index_;
    Photo current_;
    bool isLoading_ = false;
    std::map<std::int64_t, std::optional<Photo>> cached_;
    Loader fetch_;
};

}  // namespace pax
