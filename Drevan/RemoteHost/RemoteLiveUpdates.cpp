/*
 * Each arming takes a baseline of the three counters and connects the store's change signals to
 * changed(), which starts one settle wait. When the wait ends, settled() compares the counters
 * with the last announced ones and sends an event only if they differ. Callbacks carry the
 * generation they were armed with, and a mismatch with the current one makes them return without
 * effect.
 */
#include "RemoteHost/RemoteLiveUpdates.h"

#include "PaxellonKit/RemoteHostCore.h"
#include "Platform/MainThread.h"
#include "Store/LibraryStore.h"

namespace pax {

namespace {

// Expects at least one counter to differ, which settled() checks first; the last return therefore
// means the search index alone changed.
HostEventDTO::Reason reasonFor(const RemoteLiveUpdates::Counters& before,
                               const RemoteLiveUpdates::Counters& after) {
    const bool library = before.library != after.library;
    const bool collections = before.collections != after.collections;
    const bool searchIndex = before.searchIndex != after.searchIndex;
    if (int(library) + int(collections) + int(searchIndex) > 1) return HostEventDTO::Reason::multiple;
    if (library) return HostEventDTO::Reason::library;
    if (collections) return HostEventDTO::Reason::collections;
    return HostEventDTO::Reason::searchIndex;
}

}  // namespace

RemoteLiveUpdates::RemoteLiveUpdates(LibraryStore& library, ContinuousTime time,
                                     std::chrono::milliseconds settle)
    : library_(library), time_(std::move(time)), settle_(settle) {
    // Handed over without waiting for the delivery.
    announce_ = [this](const std::shared_ptr<RemoteHostCore>& core, HostEventDTO event) {
        // The closure holds its own reference to the core, so a stop() during delivery does not
        // take the core away from it.
        tasks_.start([core, event]() -> ScopedTask<> { co_await core->announce(event); });
    };
}

RemoteLiveUpdates::~RemoteLiveUpdates() {
    // The connections have the library as their context object, so Qt would not drop them when
    // this object goes, and the lambdas capture this.
    for (auto& connection : tracking_) QObject::disconnect(connection);
}

RemoteLiveUpdates::Counters RemoteLiveUpdates::currentCounters() const {
    return {library_.libraryRevision(), library_.collectionsRevision(), library_.searchIndexGeneration()};
}

void RemoteLiveUpdates::observe(std::shared_ptr<RemoteHostCore> core) {
    assertMainThread("RemoteLiveUpdates");
    // Raised first, so a wait left from an earlier arming finds another generation in settled()
    // and cannot announce to the new core.
    const std::int64_t generation = ++generation_;
    core_ = std::move(core);
    // Changes made before arming count as known: only a difference from this baseline gives an
    // event.
    announced_ = currentCounters();
    settling_ = false;
    for (auto& connection : tracking_) QObject::disconnect(connection);
    tracking_.clear();
    auto onChange = [this, generation] { changed(generation); };
    tracking_.push_back(
        QObject::connect(&library_, &LibraryStore::libraryRevisionChanged, &library_, onChange));
    tracking_.push_back(
        QObject::connect(&library_, &LibraryStore::collectionsRevisionChanged, &library_, onChange));
    tracking_.push_back(
        QObject::connect(&library_, &LibraryStore::searchIndexGenerationChanged, &library_, onChange));
}

void RemoteLiveUpdates::stop() {
    assertMainThread("RemoteLiveUpdates");
    ++generation_;
    core_.reset();
    announced_.reset();
    settling_ = false;
    for (auto& connection : tracking_) QObject::disconnect(connection);
    tracking_.clear();
}

void RemoteLiveUpdates::changed(std::int64_t generation) {
    if (generation != generation_ || !core_) return;
    if (settling_) return;  // folded into the pending wait
    // Set before the wait starts, so further signals start no second one. If the library revision
    // goes from 4 to 6 during the wait, a single event carries 6.
    settling_ = true;
    tasks_.start([this, generation] { return settle(generation); });
}

ScopedTask<> RemoteLiveUpdates::settle(std::int64_t generation) {
    try {
        co_await time_.sleep(settle_, tasks_.token());
    } catch (const CancelledError&) {
        // an interrupted sleep counts as ended
    }
    settled(generation);
}

void RemoteLiveUpdates::settled(std::int64_t generation) {
    if (generation != generation_ || !core_) return;
    // Cleared before the comparison, so the next change can start a new wait even when this one
    // announces nothing.
    settling_ = false;
    const Counters counters = currentCounters();
    if (!announced_ || *announced_ == counters) return;
    HostEventDTO event;
    event.libraryRevision = counters.library;
    event.collectionsRevision = counters.collections;
    event.searchIndexGeneration = counters.searchIndex;
    event.reason = reasonFor(*announced_, counters);
    // Replaced only after reasonFor has read the old values, and before the hand-over, so the next
    // comparison starts from what this event carries.
    announced_ = counters;
    announce_(core_, std::move(event));
}

}  // namespace pax
