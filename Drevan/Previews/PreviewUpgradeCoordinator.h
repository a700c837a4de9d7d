#pragma once

// The engine of the idle preview upgrade: walks the stored previews in
// ascending photo id, has a new AVIF preview made for each one that is not AVIF
// yet, and swaps it in only when nobody changed the stored bytes meanwhile,
// resuming after any stop from a checkpoint kept in the preview database under
// the policy key. It knows nothing of archives, originals or settings: the
// caller supplies those through the hooks.
//
// Bookkeeping (the pass in flight, its gate, joining it) runs on the
// coordinator's SerialExecutor on the engines pool; the pass itself runs
// outside it, on the background pool. Hooks are called one at a time and may
// hop wherever they like; the pass returns to its own queue after each.

#include "Platform/Cancellation.h"
#include "Platform/SerialExecutor.h"
#include "Previews/PreviewStore.h"

#include <QCoro/QCoroTask>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pax {

// A new stored preview made by the caller, and the name shown while it is made.
struct PreviewUpgradeOutput {
    Blob data;
    std::string displayName;

    bool operator==(const PreviewUpgradeOutput&) const = default;
};

struct PreviewUpgradeStatus {
    enum class Phase : int { running = 0, paused = 1, waitingForSources = 2, complete = 3 };

    Phase phase = Phase::running;
    std::int64_t visited = 0;
    std::int64_t upgraded = 0;
    // Left for a later pass; `failed` and `conflicted` are part of it.
    std::int64_t deferred = 0;
    std::int64_t failed = 0;
    std::int64_t conflicted = 0;
    std::optional<std::int64_t> currentPhotoID;
    std::optional<std::string> currentFileName;

    bool operator==(const PreviewUpgradeStatus&) const = default;
};

// What the pass asks of its caller. Each is awaited to its end before the next
// is called. `makeOutput` gets the pass's token: work it starts stops with the
// pass. It gives none when the original cannot be reached now; a cancellation
// must come out of it as CancelledError (or PreviewCancelledError), any other
// failure is counted and the pass goes on.
struct PreviewUpgradeHooks {
    std::function<QCoro::Task<bool>()> mayContinue;
    std::function<QCoro::Task<bool>(PreviewUpgradeCandidate)> sourceAvailable;
    std::function<QCoro::Task<std::optional<PreviewUpgradeOutput>>(PreviewUpgradeCandidate,
                                                                   CancellationToken)>
        makeOutput;
    std::function<QCoro::Task<>(PreviewUpgradeStatus)> publishStatus;
    std::function<QCoro::Task<>(std::int64_t)> previewReplaced;
};

class PreviewUpgradeCoordinator : public std::enable_shared_from_this<PreviewUpgradeCoordinator> {
public:
    using Duration = std::chrono::duration<double>;

    static constexpr std::int64_t defaultPageSize = 32;
    static constexpr std::int64_t maximumPageSize = 64;
    static constexpr std::size_t maximumOutputBytes = 4'194'304;

    // pageSize is clamped to 1...64 when used; a negative spacing means none.
    static std::shared_ptr<PreviewUpgradeCoordinator> create(std::shared_ptr<const PreviewStore> store,
                                                             std::int64_t pageSize = defaultPageSize,
                                                             Duration minimumSpacing = Duration(0.25));
    ~PreviewUpgradeCoordinator();

    // Runs one pass and gives the status it stopped with; errors of the preview
    // database, an undecodable checkpoint and cancellation (CancelledError or
    // PreviewCancelledError) come out unchanged. While a pass is in flight a
    // second call joins it: it returns that pass's result, its own arguments
    // unused, and cancelling it does not stop the pass. Cancelling the first
    // caller stops the pass at its next check.
    QCoro::Task<PreviewUpgradeStatus> run(std::string policyKey, bool sourceChanged,
                                          PreviewUpgradeHooks hooks, CancellationToken cancellation = {});

    std::int64_t pageSize() const noexcept { return pageSize_; }
    Duration minimumSpacing() const noexcept { return minimumSpacing_; }
    // True while a pass is in flight (read on the executor; for tests).
    QCoro::Task<bool> isRunning();

private:
    // The cancellation of one pass: set once, read by the pass before every
    // step and by its write transactions just before they write.
    using Gate = CancellationSource;

    struct InFlight;
    class Pass;

    PreviewUpgradeCoordinator(std::shared_ptr<const PreviewStore> store, std::int64_t pageSize,
                              Duration minimumSpacing);

    static QCoro::Task<> drive(std::shared_ptr<PreviewUpgradeCoordinator> self,
                               std::shared_ptr<InFlight> flight, std::string policyKey, bool sourceChanged,
                               PreviewUpgradeHooks hooks);

    std::shared_ptr<const PreviewStore> store_;
    std::int64_t pageSize_;
    Duration minimumSpacing_;
    SerialExecutor executor_;
    // Executor only.
    std::shared_ptr<InFlight> worker_;
    std::shared_ptr<Gate> gate_;
};

}  // namespace pax
