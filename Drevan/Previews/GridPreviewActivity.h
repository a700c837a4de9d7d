#pragma once

// The process-wide signal that the media grid has settled: false at the first
// scroll of its visible area, true again once the grid has been quiet for
// `delay` (0.45 s). Expensive preview work waits for it. Main thread only.

#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

namespace pax {

class GridPreviewActivity : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isSettled READ isSettled NOTIFY isSettledChanged)

public:
    static GridPreviewActivity& shared();

    explicit GridPreviewActivity(std::chrono::milliseconds delay = std::chrono::milliseconds(450),
                                 QObject* parent = nullptr);

    bool isSettled() const noexcept { return isSettled_; }
    // Notifies only when the value changes.
    void setSettled(bool settled);
    // Called by the grid on every change of its visible area.
    Q_INVOKABLE void noteActivity();

    // For tests: how many settle waits were started so far.
    int settleTasksStarted() const noexcept { return settleTasksStarted_; }

Q_SIGNALS:
    void isSettledChanged();

private:
    void settleTimeout();

    bool isSettled_ = true;
    QTimer settleTask_;  // the one wait for quiet
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::chrono::milliseconds delay_;
    int settleTasksStarted_ = 0;
};

}  // namespace pax
