#pragma once

// RevisionReadCache: the answers of repeated database reads (counts, filter
// choices) kept for one library revision. A read of a key already cached is
// answered at once; a read of a key being loaded joins that load; at most
// `maxFlights` different loads run at once, later ones wait for a slot. Memory
// is bounded by an estimated byte cost with least-recently-used eviction, and a
// read at another revision drops everything cached.
//
// Main thread only: the bookkeeping has no lock. Loads run wherever their
// function takes them and are completed back on the main thread. A cancelled
// caller stops waiting, never the load: its value is still cached for others.
//
// Name the load callable before co_await-ing value() (GCC 12 destroys a
// temporary closure inside a co_await expression twice).

#include "Platform/Cancellation.h"
#include "Platform/Coroutines.h"
#include "Platform/Error.h"
#include "Platform/Hash.h"

#include <QCoro/QCoroTask>

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <variant>

namespace pax {

// Too many callers wait on one read or for a free read slot.
class ReadCacheOverloadedError : public Error {
public:
    ReadCacheOverloadedError();
};

namespace detail {

// One suspended caller of the cache, woken on the main thread.
template <class Value>
struct ReadCacheWaiter {
    std::coroutine_handle<> handle;
    std::optional<Value> value;
    std::exception_ptr error;
    bool done = false;

    void finish() {
        if (done) return;
        done = true;
        if (handle) ExecutionContext::mainThread().resume(std::exchange(handle, {}));
    }
    void fail(std::exception_ptr failure) {
        if (done) return;
        error = std::move(failure);
        finish();
    }
};

template <class Value>
class ReadCacheWait {
public:
    explicit ReadCacheWait(std::shared_ptr<ReadCacheWaiter<Value>> waiter) : waiter_(std::move(waiter)) {}
    bool await_ready() const noexcept { return waiter_->done; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { waiter_->handle = handle; }
    void await_resume() const noexcept {}

private:
    std::shared_ptr<ReadCacheWaiter<Value>> waiter_;
};

}  // namespace detail

template <class Key, class Value, class KeyHash = std::hash<Key>>
class RevisionReadCache {
public:
    using Load = std::function<QCoro::Task<Value>()>;
    using ValueCost = std::function<std::int64_t(const Value&)>;
    using KeyCost = std::function<std::int64_t(const Key&)>;

    // More callers than this on one read, or waiting for a slot, are refused.
    static constexpr std::size_t maxSubscribersPerFlight = 256;
    static constexpr std::size_t maxSlotWaiters = 256;

    RevisionReadCache(std::int64_t maxEntries, std::int64_t maxBytes, std::int64_t maxFlights, ValueCost cost,
                      KeyCost keyCost)
        : state_(std::make_shared<State>()) {
        state_->maxEntries = maxEntries;
        state_->maxBytes = maxBytes;
        state_->maxFlights = maxFlights;
        state_->cost = std::move(cost);
        state_->keyCost = std::move(keyCost);
    }
    ~RevisionReadCache() { state_->failEveryone(); }
    RevisionReadCache(const RevisionReadCache&) = delete;
    RevisionReadCache& operator=(const RevisionReadCache&) = delete;

    // The value of `key` at `revision`: cached, joined or loaded. Throws
    // CancelledError once `cancellation` is cancelled, ReadCacheOverloadedError,
    // or whatever the load throws.
    template <class F>
    QCoro::Task<Value> value(const Key& key, std::int64_t revision, F&& load,
                             CancellationToken cancellation = {}) {
        static_assert(detail::safeInCoAwait<F>,
                      "GCC 12 would destroy this temporary callable twice inside co_await: name it first");
        return read(state_, key, revision, Load(std::forward<F>(load)), std::move(cancellation));
    }

    // What the cache holds now.
    std::optional<std::int64_t> revision() const { return state_->revision; }
    std::size_t entryCount() const { return state_->entries.size(); }
    std::int64_t bytes() const { return state_->bytes; }
    std::size_t flightCount() const { return state_->flights.size(); }
    std::size_t slotWaiterCount() const { return state_->slotWaiters.size(); }
    bool contains(const Key& key) const { return state_->entries.contains(key); }

private:
    struct FlightKey {
        std::int64_t revision = 0;
        Key key;
        friend bool operator==(const FlightKey&, const FlightKey&) = default;
    };
    struct FlightKeyHash {
        std::size_t operator()(const FlightKey& flight) const {
            std::size_t seed = std::hash<std::int64_t>{}(flight.revision);
            seed ^= KeyHash{}(flight.key) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
            return seed;
        }
    };
    using Subscriber = std::shared_ptr<detail::ReadCacheWaiter<Value>>;
    using SlotWaiter = std::shared_ptr<detail::ReadCacheWaiter<std::monostate>>;
    struct Flight {
        std::uint64_t id = 0;
        std::map<std::uint64_t, Subscriber> subscribers;
    };
    struct Entry {
        Value value;
        std::int64_t cost = 0;
        typename std::list<Key>::iterator position;
    };

    struct State {
        std::map<std::uint64_t, SlotWaiter> slotWaiters;
        std::optional<std::int64_t> revision;
        std::unordered_map<Key, Entry, KeyHash> entries;
        std::list<Key> order;  // least recently used first
        std::unordered_map<FlightKey, Flight, FlightKeyHash> flights;
        std::int64_t bytes = 0;
        std::int64_t maxEntries = 0;
        std::int64_t maxBytes = 0;
        std::int64_t maxFlights = 0;
        ValueCost cost;
        KeyCost keyCost;
        std::uint64_t nextID = 1;

        void dropEntries() {
            entries.clear();
            order.clear();
            bytes = 0;
        }

        const Value* lookup(const Key& key) {
            auto found = entries.find(key);
            if (found == entries.end()) return nullptr;
            order.splice(order.end(), order, found->second.position);
            return &found->second.value;
        }

        void store(const Key& key, const Value& value) {
            std::int64_t total = std::max<std::int64_t>(0, cost ? cost(value) : 0);
            const std::int64_t forKey = keyCost ? keyCost(key) : 0;
            if (forKey > 0 && total > std::numeric_limits<std::int64_t>::max() - forKey) return;
            if (forKey > 0) total += forKey;
            if (total > maxBytes) return;
            if (auto existing = entries.find(key); existing != entries.end()) {
                bytes -= existing->second.cost;
                order.erase(existing->second.position);
                entries.erase(existing);
            }
            order.push_back(key);
            entries.insert_or_assign(key, Entry{value, total, std::prev(order.end())});
            bytes += total;
            while ((static_cast<std::int64_t>(entries.size()) > maxEntries || bytes > maxBytes) &&
                   !order.empty()) {
                auto oldest = entries.find(order.front());
                bytes -= oldest->second.cost;
                entries.erase(oldest);
                order.pop_front();
            }
        }

        void complete(const FlightKey& flightKey, std::uint64_t id, std::optional<Value>& value,
                      std::exception_ptr error) {
            auto found = flights.find(flightKey);
            if (found == flights.end() || found->second.id != id) return;
            auto subscribers = std::move(found->second.subscribers);
            flights.erase(found);
            // A value of an older revision goes to its callers but is not kept.
            if (value && revision == flightKey.revision) store(flightKey.key, *value);
            for (auto& [_, subscriber] : subscribers) {
                if (value)
                    subscriber->value = *value;
                else
                    subscriber->error = error;
                subscriber->finish();
            }
            wakeSlotWaiters();
        }

        void wakeSlotWaiters() {
            auto waiting = std::move(slotWaiters);
            slotWaiters.clear();
            for (auto& [_, waiter] : waiting) waiter->finish();
        }

        void cancelSubscriber(const FlightKey& flightKey, std::uint64_t id) {
            auto found = flights.find(flightKey);
            if (found == flights.end()) return;
            auto subscriber = found->second.subscribers.find(id);
            if (subscriber == found->second.subscribers.end()) return;
            auto waiter = subscriber->second;
            found->second.subscribers.erase(subscriber);
            waiter->fail(std::make_exception_ptr(CancelledError()));
        }

        void cancelSlotWaiter(std::uint64_t id) {
            auto found = slotWaiters.find(id);
            if (found == slotWaiters.end()) return;
            auto waiter = found->second;
            slotWaiters.erase(found);
            waiter->fail(std::make_exception_ptr(CancelledError()));
        }

        // The cache is going: nobody may wait for it forever.
        void failEveryone() {
            for (auto& [_, flight] : flights)
                for (auto& [__, subscriber] : flight.subscribers)
                    subscriber->fail(std::make_exception_ptr(CancelledError()));
            flights.clear();
            for (auto& [_, waiter] : slotWaiters) waiter->fail(std::make_exception_ptr(CancelledError()));
            slotWaiters.clear();
        }
    };

    // Posted to the main thread from wherever the cancellation happens.
    template <class Removal>
    static CancellationRegistration onCancel(const CancellationToken& cancellation,
                                             const std::shared_ptr<State>& state, Removal removal) {
        std::weak_ptr<State> weak = state;
        return cancellation.onCancel([weak, removal] {
            ExecutionContext::mainThread().post([weak, removal] {
                if (auto alive = weak.lock()) removal(*alive);
            });
        });
    }

    static QCoro::Task<> runFlight(std::weak_ptr<State> weak, FlightKey flightKey, std::uint64_t id,
                                   Load load) {
        std::optional<Value> value;
        std::exception_ptr error;
        try {
            value.emplace(co_await load());
        } catch (...) {
            error = std::current_exception();
        }
        co_await resumeOnMainThread();
        if (auto state = weak.lock()) state->complete(flightKey, id, value, error);
    }

    static QCoro::Task<Value> read(std::shared_ptr<State> state, Key key, std::int64_t revision, Load load,
                                   CancellationToken cancellation) {
        cancellation.throwIfCancelled();
        if (state->revision != revision) {
            state->revision = revision;
            state->dropEntries();
        }
        if (const Value* cached = state->lookup(key)) co_return *cached;

        const FlightKey flightKey{revision, key};
        while (!state->flights.contains(flightKey) &&
               static_cast<std::int64_t>(state->flights.size()) >= state->maxFlights) {
            if (state->slotWaiters.size() >= maxSlotWaiters) throw ReadCacheOverloadedError();
            const std::uint64_t id = state->nextID++;
            auto waiter = std::make_shared<detail::ReadCacheWaiter<std::monostate>>();
            state->slotWaiters.emplace(id, waiter);
            auto removal = [id](State& alive) { alive.cancelSlotWaiter(id); };
            CancellationRegistration registration = onCancel(cancellation, state, removal);
            detail::ReadCacheWait<std::monostate> waiting(waiter);
            co_await waiting;
            registration.reset();
            if (waiter->error) std::rethrow_exception(waiter->error);
            cancellation.throwIfCancelled();
        }
        if (state->revision == revision)
            if (const Value* cached = state->lookup(key)) co_return *cached;

        const std::uint64_t subscriberID = state->nextID++;
        auto subscriber = std::make_shared<detail::ReadCacheWaiter<Value>>();
        if (auto running = state->flights.find(flightKey); running != state->flights.end()) {
            if (running->second.subscribers.size() >= maxSubscribersPerFlight)
                throw ReadCacheOverloadedError();
            running->second.subscribers.emplace(subscriberID, subscriber);
        } else {
            Flight flight;
            flight.id = state->nextID++;
            flight.subscribers.emplace(subscriberID, subscriber);
            const std::uint64_t flightID = flight.id;
            state->flights.emplace(flightKey, std::move(flight));
            runFlight(state, flightKey, flightID, std::move(load));
        }
        auto removal = [flightKey, subscriberID](State& alive) {
            alive.cancelSubscriber(flightKey, subscriberID);
        };
        CancellationRegistration registration = onCancel(cancellation, state, removal);
        detail::ReadCacheWait<Value> waiting(subscriber);
        co_await waiting;
        registration.reset();
        if (subscriber->error) std::rethrow_exception(subscriber->error);
        cancellation.throwIfCancelled();
        co_return std::move(*subscriber->value);
    }

    std::shared_ptr<State> state_;
};

}  // namespace pax
