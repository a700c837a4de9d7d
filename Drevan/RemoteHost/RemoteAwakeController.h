#pragma once

// Keeps the computer from idle sleep while the library is shared, as the
// owner's keep-awake mode asks: always, never, or only on mains power. Reads
// the power source when sharing starts and follows its changes while sharing.
// Main thread only; no lock.

#include "Store/AppSettings.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace pax {

class RemoteAwakeController {
public:
    // How the controller reaches the system; each is replaceable.
    struct Operations {
        // True on mains power.
        std::function<bool()> readPower;
        // An id of the held inhibitor, or nothing when none could be taken.
        std::function<std::optional<std::uint32_t>()> hold;
        std::function<void(std::uint32_t)> release;
        // Starts watching the power source; `changed` runs on the main thread
        // for each change. Nothing when it cannot be watched; dropping the
        // object ends the watch.
        std::function<std::unique_ptr<QObject>(std::function<void()> changed)> watch;
    };
    // The power_supply class, a logind "sleep:idle" inhibitor and udev's
    // power_supply events.
    static Operations systemOperations();
    // Reads mains power, takes nothing, watches nothing: for test hosts.
    static Operations inertOperations();

    explicit RemoteAwakeController(Operations operations, bool watchPower = true);
    ~RemoteAwakeController();
    RemoteAwakeController(const RemoteAwakeController&) = delete;
    RemoteAwakeController& operator=(const RemoteAwakeController&) = delete;

    void update(RemoteKeepAwakeMode mode, bool sharing);
    // Takes or releases the inhibitor so that it is held exactly when wanted.
    void apply();
    void powerSourceChanged();

    bool isHolding() const { return isHolding_; }
    bool onPower() const { return onPower_; }
    RemoteKeepAwakeMode mode() const { return mode_; }
    bool sharing() const { return sharing_; }
    bool isWatching() const { return powerSource_ != nullptr; }
    std::uint32_t assertionID() const { return assertionID_; }

    // Runs after the inhibitor was taken or released.
    std::function<void()> onChange;

private:
    bool isHolding_ = false;
    bool onPower_ = true;
    RemoteKeepAwakeMode mode_ = RemoteKeepAwakeMode::onPower;
    bool sharing_ = false;
    std::uint32_t assertionID_ = 0;
    std::unique_ptr<QObject> powerSource_;
    bool watchPower_ = true;
    Operations operations_;
};

}  // namespace pax
