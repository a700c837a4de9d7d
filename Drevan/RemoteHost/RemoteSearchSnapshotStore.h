#pragma once

// RemoteSearchSnapshotStore: the ranked hits of the searches paired devices
// made, kept for a while so a device can page through them and ask for other
// views (threshold, order, filters) without searching again. Each snapshot is
// bound to the state it was made under (its fence); every operation first
// drops the snapshots whose lifetime has passed.
//
// Main thread only, owned by the host model; no lock.

#include "Database/SearchTypes.h"
#include "PaxellonKit/Core/SearchSnapshotMessages.h"
#include "Platform/Error.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace pax {

class RemoteSearchSnapshotStore {
public:
    using Clock = std::chrono::system_clock;

    // The library and sharing state a snapshot was made under.
    struct Fence {
        std::int64_t generation = 0;
        std::int64_t libraryRevision = 0;
        std::set<std::int64_t> visibleArchives;
        bool sortsSearch = true;
        std::string visibilityPolicy;  // "<includePhotosLibrary>|<showDuplicates>|<burstStacking>"
        friend bool operator==(const Fence&, const Fence&) = default;
    };

    struct Entry {
        std::string token;
        std::string peer;
        std::string intent;
        std::optional<std::string> owner;
        std::optional<std::int64_t> scope;
        std::optional<std::string> folderPath;
        bool includePhotosLibrary = false;
        Fence fence;
        std::vector<ScoredID> ranked;
        bool approximate = true;
        Clock::time_point expires;
        std::string view;
        std::vector<ScoredID> results;
        std::optional<SearchSnapshotRefineDTO> refinement;
        std::int64_t refinementCost = 0;

        // 16 bytes per hit kept, the texts, 8 per visible archive, the
        // refinement and 1,024 of its own.
        std::int64_t byteCost() const;
    };

    class Failure : public Error {
    public:
        enum class Kind { unavailable, oversized };
        explicit Failure(Kind kind);
        Kind kind() const { return kind_; }

    private:
        Kind kind_;
    };

    static constexpr std::int64_t defaultByteLimit = 67'108'864;
    static constexpr std::size_t defaultCountLimit = 8;
    static constexpr std::size_t defaultPerPeerLimit = 2;
    static constexpr std::chrono::seconds defaultLifetime{120};

    // `now` is the wall clock (expiries go to devices as dates).
    explicit RemoteSearchSnapshotStore(std::function<Clock::time_point()> now = [] { return Clock::now(); });

    void purgeExpired();
    // The newest live snapshot of this peer with this intent, owner and fence.
    std::optional<Entry> reusableEntry(const std::string& peer, const std::string& intent, const Fence& fence,
                                       const std::optional<std::string>& owner);
    // A new snapshot, last in the order, after the evictions that make room.
    // Throws Failure(oversized) when it alone would be over the budget.
    Entry insert(const std::string& peer, const std::string& intent, std::optional<std::int64_t> scope,
                 std::optional<std::string> folderPath, bool includePhotosLibrary, Fence fence,
                 std::vector<ScoredID> ranked, bool approximate, std::optional<std::string> owner);
    // Gives a snapshot of this peer under this fence a new view; its place in
    // the order stays. Throws Failure: unavailable (the peer's stale snapshot
    // is removed), oversized (over the budget alone: removed; with others:
    // they are evicted oldest first, and when none is left it stays as it was).
    void replaceView(const std::string& token, const std::string& peer, const Fence& fence,
                     std::vector<ScoredID> results, SearchSnapshotRefineDTO refinement);
    // A page of the current view. Throws Failure(unavailable): unknown token,
    // another peer, another fence (the peer's snapshot is then removed), an
    // invalid request, another view or an offset past the end.
    SearchSnapshotPage page(const SearchSnapshotPageRequestDTO& request, const std::string& peer,
                            const Fence& fence);
    // The live snapshot of a token, if any.
    std::optional<Entry> entry(const std::string& token);
    void remove(const std::string& token);
    // The snapshots of one device, or every one without a peer.
    void removeAll(const std::optional<std::string>& peer = std::nullopt);
    std::int64_t totalBytes() const;
    std::size_t size() const { return entries_.size(); }

    // Bytes charged for a refinement: its JSON, 128 per listed filter value, 2,048.
    static std::int64_t refinementCost(const SearchSnapshotRefineDTO& refinement);

    std::int64_t byteLimit = defaultByteLimit;
    std::size_t countLimit = defaultCountLimit;
    std::size_t perPeerLimit = defaultPerPeerLimit;
    std::chrono::seconds lifetime = defaultLifetime;

private:
    std::function<Clock::time_point()> now_;
    std::map<std::string, Entry> entries_;
    std::vector<std::string> order_;  // oldest first
};

}  // namespace pax
