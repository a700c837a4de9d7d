#pragma once

// Whether the user has left the application alone long enough for the idle
// preview upgrade: the time of the last interaction with this application
// (button presses, drags with the left or right button held, key presses,
// wheel turns, becoming the active application), against a delay of 15
// seconds. Input to other applications does not count. Main thread only.
//
// Not the indexing run's IdleGovernor: that one has its own thresholds and
// also weighs power and heat.

#include <QPointer>

#include <functional>
#include <memory>

class QObject;

namespace pax {

class PreviewUpgradeIdleActivity : public std::enable_shared_from_this<PreviewUpgradeIdleActivity> {
public:
    // Seconds on a clock that stands still while the computer sleeps.
    using Clock = std::function<double()>;

    static constexpr double defaultIdleDelay = 15.0;

    // `now` defaults to the monotonic clock; the last interaction starts as now.
    static std::shared_ptr<PreviewUpgradeIdleActivity> create(double idleDelay = defaultIdleDelay,
                                                              Clock now = {});
    ~PreviewUpgradeIdleActivity();
    PreviewUpgradeIdleActivity(const PreviewUpgradeIdleActivity&) = delete;
    PreviewUpgradeIdleActivity& operator=(const PreviewUpgradeIdleActivity&) = delete;

    // Starts watching the application's input and activation; later calls do
    // nothing. Events pass on unchanged.
    void start();
    void markInteraction();
    // At least the idle delay since the last interaction.
    bool isIdle() const;

    double lastInteraction() const noexcept { return lastInteraction_; }
    double idleDelay() const noexcept { return idleDelay_; }
    bool isStarted() const noexcept { return !monitor_.isNull(); }

private:
    PreviewUpgradeIdleActivity(double idleDelay, Clock now);

    double idleDelay_;
    Clock now_;
    double lastInteraction_;
    // The application event filter; it also carries the activation observer.
    QPointer<QObject> monitor_;
};

}  // namespace pax
