#pragma once

// What kind of network this computer is on, for the remote-access client:
// whether there is a usable path, whether it is metered, a short label of the
// interface in use and whether the local network can be reached, with a
// stream of changes. NetworkMonitor watches the kernel's route table while
// anyone subscribes; ManualNetworkPath holds values its owner sets.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <coroutine>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace pax {

class NetworkPathMonitor;
struct NetworkPathSnapshot;

namespace detail {
// One subscription's buffer, filled and read on the main thread.
struct NetworkPathChannel : std::enable_shared_from_this<NetworkPathChannel> {
    std::deque<bool> values;
    bool finished = false;
    std::coroutine_handle<> reader;
    bool wakePosted = false;

    void push(bool value);
    void finish();
    void wake();
};
}  // namespace detail

// One subscription to path changes: each value is the path's satisfied state
// after a change that matters. Values wait, without limit, until read. The
// subscription ends when this object is destroyed; reading a subscription
// whose source is gone gives nothing.
class NetworkPathUpdates {
public:
    NetworkPathUpdates() = default;
    NetworkPathUpdates(std::shared_ptr<detail::NetworkPathChannel> channel, std::function<void()> onEnd);
    NetworkPathUpdates(NetworkPathUpdates&& other) noexcept;
    NetworkPathUpdates& operator=(NetworkPathUpdates&& other) noexcept;
    NetworkPathUpdates(const NetworkPathUpdates&) = delete;
    NetworkPathUpdates& operator=(const NetworkPathUpdates&) = delete;
    ~NetworkPathUpdates();

    // The next value, or nothing once the stream has ended. Main thread; one
    // reader at a time.
    QCoro::Task<std::optional<bool>> next();
    // How many values wait to be read.
    std::size_t pending() const;

private:
    void end();

    std::shared_ptr<detail::NetworkPathChannel> channel_;
    std::function<void()> onEnd_;
};

class NetworkPathSource {
public:
    virtual ~NetworkPathSource() = default;
    virtual bool isSatisfied() const = 0;
    virtual bool isExpensive() const = 0;
    // "Wi-Fi", "Cellular" or "Wired"; none for any other interface.
    virtual std::optional<QString> interfaceName() const = 0;
    virtual bool reachesLocalNetwork() const = 0;
    virtual NetworkPathUpdates updates() = 0;
};

class NetworkMonitor final : public QObject, public NetworkPathSource {
    Q_OBJECT
    Q_PROPERTY(bool isSatisfied READ isSatisfied NOTIFY isSatisfiedChanged)
    Q_PROPERTY(bool isExpensive READ isExpensive NOTIFY isExpensiveChanged)
    Q_PROPERTY(QString interfaceName READ interfaceNameText NOTIFY interfaceNameChanged)
    Q_PROPERTY(bool reachesLocalNetwork READ reachesLocalNetwork NOTIFY reachesLocalNetworkChanged)

public:
    struct Options {
        std::filesystem::path sysClassNet = "/sys/class/net";
        // Whether "metered" is asked of Qt's network information backend.
        bool askMetered = true;
        // Off: only applyPath() reports paths (the route table is not read).
        bool watchRouteTable = true;
    };

    explicit NetworkMonitor(QObject* parent = nullptr);
    NetworkMonitor(Options options, QObject* parent = nullptr);
    ~NetworkMonitor() override;

    bool isSatisfied() const override { return isSatisfied_; }
    bool isExpensive() const override { return isExpensive_; }
    std::optional<QString> interfaceName() const override { return interfaceName_; }
    QString interfaceNameText() const { return interfaceName_.value_or(QString()); }
    bool reachesLocalNetwork() const override { return reachesLocalNetwork_; }
    // "wifi", "wired", "cellular", "other", "loopback" of the last path.
    const std::set<QString>& interfaces() const { return interfaces_; }
    // Whether the route table is being watched (from the first subscription to the end of the last).
    bool isMonitoring() const { return monitoring_; }
    std::size_t subscriberCount() const { return continuations_.size(); }

    NetworkPathUpdates updates() override;

    // Takes in one reported path; subscribers hear of it when its satisfied
    // state or its set of kinds changed.
    void applyPath(bool satisfied, bool expensive, const std::optional<QString>& label,
                   const std::set<QString>& kinds);

    // The label and kinds of a path the route table reports.
    static std::optional<QString> labelOf(const NetworkPathSnapshot& path);
    static std::set<QString> kindsOf(const NetworkPathSnapshot& path);

Q_SIGNALS:
    void isSatisfiedChanged();
    void isExpensiveChanged();
    void interfaceNameChanged();
    void reachesLocalNetworkChanged();

private:
    void startMonitoring();
    void endSubscription(const QUuid& id);
    void applySnapshot(const NetworkPathSnapshot& path);
    bool meteredNow() const;

    Options options_;
    bool isSatisfied_ = true;
    bool isExpensive_ = false;
    std::optional<QString> interfaceName_;
    bool reachesLocalNetwork_ = true;
    std::set<QString> interfaces_;
    bool monitoring_ = false;
    std::unique_ptr<NetworkPathMonitor> monitor_;
    std::map<QUuid, std::shared_ptr<detail::NetworkPathChannel>> continuations_;
    QPointer<QObject> meteredSource_;
};

class ManualNetworkPath final : public NetworkPathSource {
public:
    ManualNetworkPath();
    ~ManualNetworkPath() override;

    bool isSatisfied() const override { return isSatisfied_; }
    bool isExpensive() const override { return isExpensive_; }
    std::optional<QString> interfaceName() const override { return interfaceName_; }
    bool reachesLocalNetwork() const override { return reachesLocalNetwork_; }
    void setSatisfied(bool value) { isSatisfied_ = value; }
    void setExpensive(bool value) { isExpensive_ = value; }
    void setInterfaceName(std::optional<QString> value) { interfaceName_ = std::move(value); }
    void setReachesLocalNetwork(bool value) { reachesLocalNetwork_ = value; }

    // Its streams never carry a value; they end with it.
    NetworkPathUpdates updates() override;
    std::size_t subscriberCount() const { return continuations_.size(); }

private:
    bool isSatisfied_ = true;
    bool isExpensive_ = false;
    std::optional<QString> interfaceName_;
    bool reachesLocalNetwork_ = true;
    std::map<QUuid, std::shared_ptr<detail::NetworkPathChannel>> continuations_;
    // Lets a late end of a subscription find out the path is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace pax
