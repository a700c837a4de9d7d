#pragma once

// The remote viewer's cursor over the detail's result list (browse pages or
// search results), which loads in pages and keeps growing while the viewer
// shows it: the shown position, the photo shown last (answered while the list
// holds fewer photos than the position, as after a reload), and the step
// that asks for the next page and waits for it a bounded time. And the value
// that opens the viewer. Main thread only.

#include "PaxellonKit/Core/PhotoMessages.h"
#include "Platform/ContinuousTime.h"
#include "Platform/TaskScope.h"
#include "Sheets/CollectionPickerModel.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QUuid>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace pax {

class RemoteViewerSequence final : public QObject {
    Q_OBJECT

public:
    struct Source {
        // The loaded photo at `row` in list order; none past the photos loaded
        // so far. One row at a time: the viewer asks for its photo several
        // times on every step, and the list may hold tens of thousands.
        std::function<std::optional<PhotoDTO>(std::int64_t row)> photoAt;
        // How many items the list has in all, loaded or not.
        std::function<std::int64_t()> total;
        // Starts loading more of the list; returns at once.
        std::function<void(std::int64_t)> ensure;
    };

    static constexpr std::chrono::milliseconds pollInterval{60};
    static constexpr std::chrono::seconds pageDeadline{15};

    // `photos[row]`, or none when the row is outside them: what a source over a list answers.
    static std::optional<PhotoDTO> rowOf(const std::vector<PhotoDTO>& photos, std::int64_t row);

    RemoteViewerSequence(Source source, std::int64_t index, PhotoDTO opened,
                         ContinuousTime time = ContinuousTime::system(), QObject* parent = nullptr);

    std::int64_t index() const { return index_; }
    void setIndex(std::int64_t index);
    bool isLoading() const { return isLoading_; }
    void setIsLoading(bool loading);
    const PhotoDTO& fallback() const { return fallback_; }
    void setFallback(PhotoDTO photo);

    PhotoDTO currentPhoto() const;
    // How many items the whole list has, loaded or not.
    std::int64_t total() const { return source_.total ? source_.total() : 0; }
    bool canMoveForward() const;
    // Steps by `offset`; past the loaded photos it asks for the next page and
    // looks every 60 ms for 15 s at most. A refused or timed-out move leaves
    // the index where it was.
    ScopedTask<> move(std::int64_t offset);

    TaskScope& taskScope() const { return tasks_; }

Q_SIGNALS:
    void indexChanged();
    void isLoadingChanged();
    void fallbackChanged();

private:
    std::optional<PhotoDTO> loadedPhoto(std::int64_t row) const;

    const Source source_;
    ContinuousTime time_;
    std::int64_t index_;
    bool isLoading_ = false;
    PhotoDTO fallback_;
    mutable TaskScope tasks_;
};

struct RemoteViewerContext {
    // New for every opening, also of the same photo.
    QUuid id = QUuid::createUuid();
    std::shared_ptr<RemoteViewerSequence> sequence;
    // The collection whose browse list the viewer pages through, if any.
    std::optional<CollectionPickerRow> collection;
    std::function<void()> onDismiss;
    std::function<void(const PhotoDTO&)> onFindSimilar;  // empty: no find similar
};

}  // namespace pax
