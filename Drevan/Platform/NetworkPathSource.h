#pragma once

// Whether this computer has a usable network path, whether it is metered, a
// short label of the interface in use and whether the local network can be
// reached, with a stream of changes: what the remote-access client asks of
// the network. The application's source watches the kernel's route table
// (Shell's NetworkMonitor); ManualNetworkPath holds values its owner sets.

#include <QCoro/QCoroTask>
#include <QString>
#include <QUuid>

#include <coroutine>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace pax {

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
