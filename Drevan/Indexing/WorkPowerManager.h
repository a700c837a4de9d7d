#pragma once

// Keeps the machine from idle-sleeping while the library does background work
// on mains power, and on battery only declares the work as background activity.
// Main thread only. The power source is read from /sys/class/power_supply; the
// activity is a logind inhibitor lock. Both are injectable for tests.

#include <QObject>
#include <QTimer>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace pax {

// "AC Power" or "Battery Power" from a power_supply folder; nothing when no
// source can be read.
std::optional<std::string> providingPowerSourceType(
    const std::filesystem::path& powerSupplyRoot = "/sys/class/power_supply");

// Begins and ends process activities; a token of 0 means none was begun.
class ActivityBackend {
public:
    virtual ~ActivityBackend() = default;
    virtual std::uint64_t beginActivity(std::uint64_t options, const std::string& reason) = 0;
    virtual void endActivity(std::uint64_t token) = 0;
};

class WorkPowerManager : public QObject {
    Q_OBJECT
public:
    static constexpr std::uint64_t sleepBlockingOptions = 0x100000;
    static constexpr std::uint64_t backgroundOptions = 0xFF;
    static constexpr const char* activityReason = "Indexing your library";

    // Defaults: logind inhibitor locks and /sys/class/power_supply.
    explicit WorkPowerManager(QObject* parent = nullptr);
    WorkPowerManager(std::unique_ptr<ActivityBackend> backend,
                     std::function<std::optional<std::string>()> powerSource, QObject* parent = nullptr);
    ~WorkPowerManager() override;

    void setWorking(bool working);
    void reevaluate();

    bool working() const { return working_; }
    std::uint64_t heldOptions() const { return heldOptions_; }
    bool holdsActivity() const { return activity_ != 0; }
    bool timerActive() const { return recheckTimer_ != nullptr; }

private:
    std::unique_ptr<ActivityBackend> backend_;
    std::function<std::optional<std::string>()> powerSource_;
    std::uint64_t activity_ = 0;
    std::uint64_t heldOptions_ = 0;
    bool working_ = false;
    QTimer* recheckTimer_ = nullptr;
};

}  // namespace pax
