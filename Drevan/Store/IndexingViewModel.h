#pragma once

// The indexing run on screen: its coordinator, the progress mirrored from the
// run's stream, and what to do when the run finishes. Main thread only.

#include "Indexing/IndexProgress.h"

#include <QObject>

#include <functional>
#include <memory>

namespace pax {

class IndexCoordinator;

class IndexingViewModel final : public QObject {
    Q_OBJECT

public:
    explicit IndexingViewModel(std::int64_t archiveID, QObject* parent = nullptr)
        : QObject(parent), archiveID_(archiveID) {}

    std::int64_t archiveID() const { return archiveID_; }

    const std::shared_ptr<IndexCoordinator>& coordinator() const { return coordinator_; }
    void setCoordinator(std::shared_ptr<IndexCoordinator> coordinator) {
        coordinator_ = std::move(coordinator);
        Q_EMIT coordinatorChanged();
    }

    const IndexProgress& progress() const { return progress_; }
    void setProgress(const IndexProgress& progress) {
        if (progress_ == progress) return;
        progress_ = progress;
        Q_EMIT progressChanged();
    }

    const std::function<void()>& onFinished() const { return onFinished_; }
    void setOnFinished(std::function<void()> handler) { onFinished_ = std::move(handler); }

Q_SIGNALS:
    void coordinatorChanged();
    void progressChanged();

private:
    std::int64_t archiveID_;
    std::shared_ptr<IndexCoordinator> coordinator_;
    IndexProgress progress_;
    std::function<void()> onFinished_;
};

}  // namespace pax
