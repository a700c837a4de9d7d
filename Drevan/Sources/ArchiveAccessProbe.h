#pragma once

// Resolving a saved location and touching it can block for a long time on a
// network share that stopped answering or a drive spinning up. The probe runs
// such a check on a worker thread with a time limit, and never starts a second
// check for a location whose first one still runs.

#include "Database/Blob.h"

#include <QFuture>

#include <functional>
#include <optional>
#include <string>

namespace pax::ArchiveAccessProbe {

struct Outcome {
    // `gone`: the saved root is not there, its folder deleted or its drive not mounted.
    enum class Kind { available, needsAccess, unavailable, gone };
    Kind kind = Kind::unavailable;
    // For `available`: the location, and fresh saved-access data to store when it had to be renewed.
    std::string url;
    std::optional<Blob> refreshedBookmark;

    static Outcome available(std::string url, std::optional<Blob> refreshed) {
        return {Kind::available, std::move(url), std::move(refreshed)};
    }
    static Outcome needsAccess() { return {Kind::needsAccess, {}, {}}; }
    static Outcome unavailable() { return {Kind::unavailable, {}, {}}; }
    static Outcome gone() { return {Kind::gone, {}, {}}; }
};

// Runs `operation` off the caller's thread. Answers `unavailable` at once when
// a probe with the same key still runs, and when the time limit passes first.
// The key stays busy until the operation itself returns. Never fails.
QFuture<Outcome> run(const Blob& key, double timeoutSeconds, std::function<Outcome()> operation);
Outcome runAndWait(const Blob& key, double timeoutSeconds, std::function<Outcome()> operation);

// The operation for archives: resolves the saved root (with the fallback for
// data saved without a scope) and checks that it can be read. A root whose
// drive is not connected, or whose folder is gone, is `gone`; one that cannot
// be resolved otherwise or read `needsAccess`. May block as long as the file
// system does.
Outcome probe(const Blob& bookmark);
// probe() of an archive's saved root through run(), keyed by the saved data:
// `co_await` it from a coroutine on the main thread.
QFuture<Outcome> probeArchive(const Blob& bookmark, double timeoutSeconds);

// Keys with a probe running now (tests, diagnostics).
bool isRunning(const Blob& key);

}  // namespace pax::ArchiveAccessProbe
