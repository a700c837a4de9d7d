#pragma once

// The network path the remote-access client sees: NetworkMonitor watches the
// kernel's route table while anyone subscribes.

#include "Platform/NetworkPathSource.h"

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

}  // namespace pax
