#pragma once

// The filter choices (extensions, cameras, lenses, tags) of one host per
// scope, connection and Photos-library choice. One request per key is in
// flight: callers asking for the same key share it. An invalidation (the
// session's library or collections changed, access went, the tab closed)
// cancels what is under way and forgets every answer; an answer that arrives
// after it is not stored and its waiters fail as cancelled. Failures are not
// remembered. At most eight answers are held: a ninth empties the map first.
// Main thread only.

#include "Browse/LibraryScope.h"
#include "PaxellonKit/Core/PhotoMessages.h"

#include "Platform/Cancellation.h"

#include <QCoro/QCoroTask>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace pax {

class RemoteFilterOptionsCache {
public:
    struct Key {
        LibraryScope scope;
        std::int64_t connection = 0;  // the session's connected generation
        bool includePhotos = true;
        bool operator==(const Key&) const = default;
        std::size_t hash() const;
    };
    // Runs once per request; the token is cancelled by an invalidation.
    using Fetch = std::function<QCoro::Task<FilterOptionsDTO>(CancellationToken)>;

    static constexpr std::size_t answerLimit = 8;

    RemoteFilterOptionsCache();
    ~RemoteFilterOptionsCache();
    RemoteFilterOptionsCache(const RemoteFilterOptionsCache&) = delete;
    RemoteFilterOptionsCache& operator=(const RemoteFilterOptionsCache&) = delete;

    // The stored answer, else the shared request's, else a new request's.
    QCoro::Task<FilterOptionsDTO> value(Key key, Fetch fetch);
    void invalidateAll();

    std::uint64_t generation() const;
    std::size_t answerCount() const;
    std::size_t pendingCount() const;
    bool holdsAnswer(const Key& key) const;

    struct State;

private:
    // Shared with the requests under way, which may outlive the cache.
    std::shared_ptr<State> state_;
};

}  // namespace pax
