/*
 * Decides from the mode, the sharing flag and the power source whether to hold a sleep inhibitor,
 * reaching the system through replaceable functions. Both update and the udev monitor's events end
 * in apply, which compares the wanted state with isHolding_ and acts only on a difference. The
 * monitor lives only while sharing, and an event merely prompts a fresh read of the power source.
 */
#include "RemoteHost/RemoteAwakeController.h"

#include "Indexing/WorkPowerManager.h"
#include "Platform/MainThread.h"
#include "Platform/SleepInhibitor.h"

#include <QSocketNotifier>

#include <libudev.h>

namespace pax {

namespace {

// udev's power_supply events on a socket the main loop watches.
class PowerSupplyMonitor final : public QObject {
public:
    // The "udev" source delivers events once udev has processed them. On failure the references
    // taken so far are dropped here; on success the new object owns both.
    static std::unique_ptr<QObject> start(std::function<void()> changed) {
        udev* context = udev_new();
        if (!context) return nullptr;
        udev_monitor* monitor = udev_monitor_new_from_netlink(context, "udev");
        if (!monitor ||
            udev_monitor_filter_add_match_subsystem_devtype(monitor, "power_supply", nullptr) < 0 ||
            udev_monitor_enable_receiving(monitor) < 0) {
            if (monitor) udev_monitor_unref(monitor);
            udev_unref(context);
            return nullptr;
        }
        return std::unique_ptr<QObject>(new PowerSupplyMonitor(context, monitor, std::move(changed)));
    }
    ~PowerSupplyMonitor() override {
        // The notifier watches the monitor's descriptor, so it must go before the monitor is
        // released and that descriptor closes.
        delete notifier_;
        udev_monitor_unref(monitor_);
        udev_unref(context_);
    }

private:
    PowerSupplyMonitor(udev* context, udev_monitor* monitor, std::function<void()> changed)
        : context_(context), monitor_(monitor), changed_(std::move(changed)) {
        notifier_ = new QSocketNotifier(udev_monitor_get_fd(monitor_), QSocketNotifier::Read);
        QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] {
            // The event's content is unused, but it has to be taken off the socket: left unread,
            // it would keep the socket readable and fire the notifier again.
            if (udev_device* device = udev_monitor_receive_device(monitor_)) udev_device_unref(device);
            changed_();
        });
    }

    udev* context_;
    udev_monitor* monitor_;
    std::function<void()> changed_;
    QSocketNotifier* notifier_ = nullptr;
};

constexpr const char* holdReason = "Sharing this library with paired devices";

}  // namespace

RemoteAwakeController::Operations RemoteAwakeController::systemOperations() {
    Operations operations;
    operations.readPower = [] {
        // An unknown source counts as mains power, so only a reported battery makes this false.
        const auto type = providingPowerSourceType();
        return !type || *type != "Battery Power";
    };
    operations.hold = []() -> std::optional<std::uint32_t> {
        const auto descriptor = SleepInhibitor::take(holdReason);
        if (!descriptor) return std::nullopt;
        // The id is the inhibitor's descriptor, cast back on release. Zero can be a descriptor, so
        // isHolding_, not the id, tells whether one is held.
        return static_cast<std::uint32_t>(*descriptor);
    };
    operations.release = [](std::uint32_t id) { SleepInhibitor::release(static_cast<int>(id)); };
    operations.watch = [](std::function<void()> changed) {
        return PowerSupplyMonitor::start(std::move(changed));
    };
    return operations;
}

RemoteAwakeController::Operations RemoteAwakeController::inertOperations() {
    Operations operations;
    operations.readPower = [] { return true; };
    operations.hold = []() -> std::optional<std::uint32_t> { return std::nullopt; };
    operations.release = [](std::uint32_t) {};
    operations.watch = [](std::function<void()>) { return std::unique_ptr<QObject>(); };
    return operations;
}

RemoteAwakeController::RemoteAwakeController(Operations operations, bool watchPower)
    : watchPower_(watchPower), operations_(std::move(operations)) {}

RemoteAwakeController::~RemoteAwakeController() {
    // The watch ends first because its callback captures this controller.
    powerSource_.reset();
    // A held inhibitor goes with the controller.
    if (isHolding_) operations_.release(assertionID_);
}

void RemoteAwakeController::update(RemoteKeepAwakeMode mode, bool sharing) {
    assertMainThread("RemoteAwakeController");
    mode_ = mode;
    const bool wasSharing = std::exchange(sharing_, sharing);
    if (!sharing_) powerSource_.reset();
    // Only the step from not sharing to sharing reads the power source and starts a watch; a mode
    // change while sharing keeps both.
    if (sharing_ && !wasSharing) {
        onPower_ = operations_.readPower();
        if (watchPower_) powerSource_ = operations_.watch([this] { powerSourceChanged(); });
    }
    apply();
}

void RemoteAwakeController::apply() {
    assertMainThread("RemoteAwakeController");
    const bool wanted = sharing_ && (mode_ == RemoteKeepAwakeMode::always ||
                                     (mode_ == RemoteKeepAwakeMode::onPower && onPower_));
    if (wanted == isHolding_) return;
    if (wanted) {
        const auto id = operations_.hold();
        if (!id) return;  // the next apply tries again
        assertionID_ = *id;
        isHolding_ = true;
    } else {
        operations_.release(assertionID_);
        assertionID_ = 0;
        isHolding_ = false;
    }
    // Runs last, so a listener already reads the new isHolding_ and assertionID_; a failed hold
    // returns earlier and is not announced.
    if (onChange) onChange();
}

void RemoteAwakeController::powerSourceChanged() {
    assertMainThread("RemoteAwakeController");
    onPower_ = operations_.readPower();
    apply();
}

}  // namespace pax
