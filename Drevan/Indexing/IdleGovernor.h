#pragma once

// Tells background work whether the user is away, from the application's own
// input (clicks, key presses, scrolling, pinch gestures) and its activation.
// Main thread only. Clock, activation state, low-power mode and thermal state
// are injectable for tests.

#include <QObject>

#include <chrono>
#include <functional>

class QEvent;

namespace pax {

class IdleGovernor : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    enum class ThermalState { nominal = 0, fair = 1, serious = 2, critical = 3 };

    struct Environment {
        Clock now;
        // Nothing: the application's own state (inactive without a GUI application).
        std::function<bool()> applicationIsActive;
        std::function<bool()> lowPowerMode;
        std::function<ThermalState()> thermalState;
    };

    // Watches the running QCoreApplication (when there is one) for input and activation.
    explicit IdleGovernor(QObject* parent = nullptr);
    IdleGovernor(Environment environment, QObject* parent = nullptr);
    ~IdleGovernor() override;

    bool isIdle() const;
    void recordInteraction();
    // Whether the system runs in its low-power profile.
    static bool systemLowPowerMode();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Environment environment_;
    std::chrono::steady_clock::time_point lastInteraction_;
};

}  // namespace pax
