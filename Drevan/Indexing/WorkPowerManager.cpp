/*
 * Chooses between a sleep-blocking and a background activity from two inputs, whether work is
 * running and what powers the machine. Both setWorking() and a repeating timer lead to
 * reevaluate(), the one place where activities are begun and swapped. The backend maps each
 * activity token to a file descriptor, which holds the inhibitor when one was obtained.
 */
#include "Indexing/WorkPowerManager.h"

#include "Platform/Logging.h"
#include "Platform/SleepInhibitor.h"

#include <fstream>
#include <map>

namespace pax {

namespace {

// A file that cannot be read gives an empty string, which the callers below take as no answer.
std::string readLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// Sleep-blocking activities hold a logind inhibitor; background activities
// need nothing from the system.
class LogindActivityBackend : public ActivityBackend {
public:
    ~LogindActivityBackend() override {
        for (auto& [token, fd] : locks_) SleepInhibitor::release(fd);
    }
    std::uint64_t beginActivity(std::uint64_t options, const std::string& reason) override {
        // Counting starts at 1, which leaves 0 free to mean that no activity is held.
        std::uint64_t token = ++next_;
        int fd = -1;
        if (options & WorkPowerManager::sleepBlockingOptions) {
            fd = SleepInhibitor::take(reason).value_or(-1);
            if (fd < 0) qCInfo(lcIndexing) << "no sleep inhibitor available";
        }
        // Stored even when fd is -1, so background activities and failed locks have a token to end
        // as well.
        locks_[token] = fd;
        return token;
    }
    void endActivity(std::uint64_t token) override {
        auto it = locks_.find(token);
        if (it == locks_.end()) return;
        SleepInhibitor::release(it->second);
        locks_.erase(it);
    }

private:
    std::uint64_t next_ = 0;
    std::map<std::uint64_t, int> locks_;
};

}  // namespace

std::optional<std::string> providingPowerSourceType(const std::filesystem::path& root) {
    std::error_code error;
    std::filesystem::directory_iterator it(root, error);
    if (error) return std::nullopt;
    bool mainsOnline = false, sawMains = false, batteryDischarging = false, sawBattery = false;
    for (const auto& entry : it) {
        std::string type = readLine(entry.path() / "type");
        if (type == "Mains" || type == "USB") {
            std::string online = readLine(entry.path() / "online");
            // An entry without a readable state does not count as a source at all.
            if (online.empty()) continue;
            sawMains = true;
            if (online == "1") mainsOnline = true;
        } else if (type == "Battery") {
            if (readLine(entry.path() / "scope") == "Device") continue;  // a mouse's or keyboard's battery
            std::string status = readLine(entry.path() / "status");
            if (status.empty()) continue;
            sawBattery = true;
            if (status == "Discharging") batteryDischarging = true;
        }
    }
    // The order matters: mains that is online outranks a discharging battery. A battery reported
    // as Full beside mains reported as 0 still gives Battery Power.
    if (mainsOnline) return "AC Power";
    if (batteryDischarging || (sawBattery && sawMains)) return "Battery Power";
    // With no battery seen, the machine is taken to run on mains even if the entry says offline.
    if (sawMains && !sawBattery) return "AC Power";
    if (sawBattery) return "AC Power";  // charging or full with no mains entry reported
    return std::nullopt;
}

WorkPowerManager::WorkPowerManager(QObject* parent)
    : WorkPowerManager(
          std::make_unique<LogindActivityBackend>(), [] { return providingPowerSourceType(); }, parent) {}

WorkPowerManager::WorkPowerManager(std::unique_ptr<ActivityBackend> backend,
                                   std::function<std::optional<std::string>()> powerSource, QObject* parent)
    : QObject(parent), backend_(std::move(backend)), powerSource_(std::move(powerSource)) {}

WorkPowerManager::~WorkPowerManager() {
    // Runs before backend_ is destroyed, as members go after the destructor body.
    if (activity_) backend_->endActivity(activity_);
}

void WorkPowerManager::setWorking(bool working) {
    working_ = working;
    reevaluate();
    if (!working_) {
        if (recheckTimer_) {
            recheckTimer_->stop();
            // deleteLater allows setWorking(false) to be reached from the timer's own signal.
            recheckTimer_->deleteLater();
            recheckTimer_ = nullptr;
        }
    } else if (!recheckTimer_) {
        recheckTimer_ = new QTimer(this);
        recheckTimer_->setInterval(60'000);
        // Looks again every 60 seconds, so plugging in or unplugging during work is noticed.
        connect(recheckTimer_, &QTimer::timeout, this, &WorkPowerManager::reevaluate);
        recheckTimer_->start();
    }
}

void WorkPowerManager::reevaluate() {
    std::optional<std::string> source = powerSource_ ? powerSource_() : std::nullopt;
    std::uint64_t wanted = 0;
    // An unknown source is treated like mains, which suits machines that report no power supply.
    if (working_) wanted = (!source || *source == "AC Power") ? sleepBlockingOptions : backgroundOptions;
    // Without a change the held activity stays, so the timer does not release and retake the lock
    // each minute.
    if (wanted == heldOptions_ && (activity_ != 0) == (wanted != 0)) return;
    if (activity_) {
        // Options are fixed when an activity begins, so a switch to battery ends the old one and
        // begins another.
        backend_->endActivity(activity_);
        activity_ = 0;
    }
    heldOptions_ = wanted;
    if (wanted != 0) activity_ = backend_->beginActivity(wanted, activityReason);
}

}  // namespace pax
