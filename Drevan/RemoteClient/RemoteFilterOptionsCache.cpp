/*
 * Answers a request for filter choices from the stored answers, from a request already running for
 * the same key, or from a new one, in that order. The call that starts a request also stores its
 * result and removes its pending entry; calls that join it just wait on its Completion. The state
 * sits behind a shared_ptr that a running call copies, so the call can resume after the cache is
 * gone. A call notes the generation before it waits and compares it afterwards, since
 * invalidateAll may have run in between.
 */
#include "RemoteClient/RemoteFilterOptionsCache.h"

#include "Platform/MainThread.h"

#include "Platform/Completion.h"
#include "Platform/Coroutines.h"
#include "Platform/Hash.h"

#include <unordered_map>

namespace pax {

namespace {

struct KeyHash {
    std::size_t operator()(const RemoteFilterOptionsCache::Key& key) const { return key.hash(); }
};

struct Pending {
    std::shared_ptr<Completion<FilterOptionsDTO>> result = std::make_shared<Completion<FilterOptionsDTO>>();
    CancellationSource source;
};

QCoro::Task<> runFetch(RemoteFilterOptionsCache::Fetch fetch, std::shared_ptr<Pending> pending) {
    const auto token = pending->source.token();
    try {
        // An invalidation between the post and this turn ends the request here, before fetch is
        // called.
        token.throwIfCancelled();
        pending->result->setValue(co_await fetch(token));
    } catch (...) {
        pending->result->setError(std::current_exception());
    }
}

}  // namespace

struct RemoteFilterOptionsCache::State {
    std::unordered_map<Key, FilterOptionsDTO, KeyHash> answers;
    std::unordered_map<Key, std::shared_ptr<Pending>, KeyHash> pending;
    std::uint64_t generation = 0;
};

std::size_t RemoteFilterOptionsCache::Key::hash() const {
    std::size_t seed = 0;
    hashCombine(seed, scope);
    hashCombine(seed, connection);
    hashCombine(seed, includePhotos);
    return seed;
}

RemoteFilterOptionsCache::RemoteFilterOptionsCache() : state_(std::make_shared<State>()) {}

RemoteFilterOptionsCache::~RemoteFilterOptionsCache() {
    invalidateAll();
}

QCoro::Task<FilterOptionsDTO> RemoteFilterOptionsCache::value(Key key, Fetch fetch) {
    assertMainThread("RemoteFilterOptionsCache");
    const auto state = state_;
    // A copy: co_return of an lvalue moves from it, which would empty the cached answer.
    if (const auto found = state->answers.find(key); found != state->answers.end())
        co_return FilterOptionsDTO(found->second);
    const auto generation = state->generation;
    if (const auto found = state->pending.find(key); found != state->pending.end()) {
        const auto shared = found->second->result;
        FilterOptionsDTO value = co_await shared->wait();
        if (state->generation != generation) throw CancelledError();
        co_return value;
    }
    auto pending = std::make_shared<Pending>();
    state->pending.emplace(key, pending);
    // Started at the next turn, never inline: the caller is waiting by then.
    ExecutionContext::mainThread().post([fetch = std::move(fetch), pending] { runFetch(fetch, pending); });
    try {
        FilterOptionsDTO value = co_await pending->result->wait();
        if (state->generation != generation) throw CancelledError();
        state->pending.erase(key);
        if (state->answers.size() >= answerLimit) state->answers.clear();
        state->answers[key] = value;
        co_return value;
    } catch (...) {
        // After an invalidation the map may already hold a newer request under this key, which
        // this older failure must leave in place.
        if (state->generation == generation) state->pending.erase(key);
        throw;
    }
}

void RemoteFilterOptionsCache::invalidateAll() {
    assertMainThread("RemoteFilterOptionsCache");
    // The generation goes up and the maps are emptied before the cancels, so a waiter that wakes
    // finds its answer outdated and cannot disturb a request made later.
    ++state_->generation;
    auto pending = std::move(state_->pending);
    state_->pending.clear();
    state_->answers.clear();
    for (auto& [key, request] : pending) request->source.cancel();
}

std::uint64_t RemoteFilterOptionsCache::generation() const {
    return state_->generation;
}

std::size_t RemoteFilterOptionsCache::answerCount() const {
    return state_->answers.size();
}

std::size_t RemoteFilterOptionsCache::pendingCount() const {
    return state_->pending.size();
}

bool RemoteFilterOptionsCache::holdsAnswer(const Key& key) const {
    return state_->answers.contains(key);
}

}  // namespace pax
