/*
 * Runs a queue of photo downloads one at a time: ensureRoom() checks space and network cost, then
 * startWorker() posts runWorker(), which passes each waiting item to processItem(). That polls the
 * manager's job for the photo, hands the finished file to the delivery and records the outcome as
 * the item's state. The item states and phase_ drive everything; counts, sizes and the status text
 * are derived from them. cancel() and finish() both end a run, give back the transport hold and
 * call onEnd_, and retry() puts failed and cancelled items back for another run. The last part
 * chooses file names and builds the folder delivery.
 */
#include "RemoteClient/BatchDownload.h"

#include "Platform/NetworkPathSource.h"
#include "Playback/HostFileExtension.h"
#include "Sources/ArchiveTree.h"

#include "Platform/AssignIfChanged.h"
#include "Platform/ByteCount.h"
#include "Platform/Completion.h"
#include "Platform/Coroutines.h"
#include "Platform/FilePublisher.h"
#include "Platform/MainThread.h"
#include "Platform/ThreadPools.h"

#include <algorithm>
#include <array>
#include <set>

namespace fs = std::filesystem;

namespace pax {

namespace {

// Indexed by the value of SelectionAction, so the order must follow the enum, and a new action
// needs its name at the same position.
constexpr std::array<std::string_view, 6> actionNames = {
    "download", "saveToPhotos", "saveToFiles", "share", "addToCollection", "removeFromCollection"};
// Counted in bytes, not characters; both the numbered names and the saved names are cut to it.
constexpr std::size_t longestName = 255;
constexpr const char* notSaved = "It couldn't be saved to this computer.";

// The one test for items that still have work ahead: it decides what is withdrawn or cancelled,
// what remains to be fetched and, negated, what counts as done.
bool isUnfinished(const BatchDownload::ItemState& state) {
    using Case = BatchDownload::ItemState::Case;
    return state.is(Case::waiting) || state.is(Case::downloading) || state.is(Case::saving);
}

// The delivery and the manager's end of it, which complete even once the
// batch has gone: the file is the manager's until it is delivered.
QCoro::Task<BatchDownload::Delivery> deliverAndFinish(std::shared_ptr<DownloadManager> manager,
                                                      BatchDownload::Deliver deliver, PhotoDTO photo,
                                                      fs::path file) {
    // The photo is passed as a copy because its id is needed afterwards. A delivery that reports
    // failure is passed on to the manager as well, with saved false.
    const BatchDownload::Delivery outcome = co_await deliver(photo, std::move(file));
    manager->finishSaving(photo.id, outcome.saved);
    co_return outcome;
}

// The length of the longest prefix of `text` within `limit` bytes that ends on a character boundary.
std::size_t characterBoundary(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text.size();
    // In UTF-8 a byte of the form 10xxxxxx continues a character, so the cut backs up until it
    // stands before a first byte. For "aé", three bytes, and a limit of 2, the byte at 2 is a
    // continuation, so the cut moves to 1 and "a" is kept.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    return cut;
}

}  // namespace

// --- Selection actions

std::string_view rawValue(SelectionAction action) {
    return actionNames[static_cast<std::size_t>(action)];
}

std::optional<SelectionAction> selectionActionFromRawValue(std::string_view raw) {
    for (std::size_t i = 0; i < actionNames.size(); ++i)
        if (actionNames[i] == raw) return static_cast<SelectionAction>(i);
    return std::nullopt;
}

std::vector<SelectionAction> selectionActions(bool canEditCollections, bool inCollection,
                                              bool includeSaveAndShare) {
    std::vector<SelectionAction> actions{SelectionAction::download};
    if (includeSaveAndShare) {
        actions.push_back(SelectionAction::saveToPhotos);
        actions.push_back(SelectionAction::saveToFiles);
        actions.push_back(SelectionAction::share);
    }
    if (canEditCollections) {
        actions.push_back(SelectionAction::addToCollection);
        if (inCollection) actions.push_back(SelectionAction::removeFromCollection);
    }
    return actions;
}

// --- The batch

// The worker of a run: cancelling its source stops it at its next poll.
struct BatchDownload::Worker {
    CancellationSource source;
};

// requester_ is drawn from the member downloads_, since the parameter has been moved from by then.
// This relies on downloads_ being declared before requester_ in the class.
BatchDownload::BatchDownload(const std::vector<PhotoDTO>& photos, std::string title, bool holdsAll,
                             std::shared_ptr<DownloadManager> downloads, Deliver deliver, ContinuousTime time,
                             QObject* parent)
    : QObject(parent),
      id_(QUuid::createUuid()),
      title_(std::move(title)),
      holdsAll_(holdsAll),
      downloads_(std::move(downloads)),
      deliver_(std::move(deliver)),
      time_(std::move(time)),
      requester_(downloads_->newRequester()) {
    // Jobs are looked up by photo id, so a photo given twice becomes one item, at the place of its
    // first occurrence.
    std::set<std::int64_t> seen;
    for (const PhotoDTO& photo : photos)
        if (seen.insert(photo.id).second) items_.push_back({photo, ItemState::of(ItemState::Case::waiting)});
}

BatchDownload::~BatchDownload() {
    // tasks_ is the last member and so is destroyed first, while the items and the manager pointer
    // that the worker uses still exist.
    if (worker_) worker_->source.cancel();
    // A batch that has gone waits for nothing.
    for (const Item& item : items_)
        if (isUnfinished(item.state)) downloads_->withdraw(item.photo.id, requester_);
}

void BatchDownload::setPhase(Phase phase) {
    if (!assignIfChanged(phase_, phase)) return;
    Q_EMIT phaseChanged();
}

void BatchDownload::setItemState(std::size_t index, ItemState state) {
    // An equal state is dropped without a signal. Two failed states are equal only when their
    // messages match, so a new failure text still reaches the listeners.
    if (index >= items_.size() || items_[index].state == state) return;
    items_[index].state = std::move(state);
    Q_EMIT itemsChanged();
}

std::optional<std::string> BatchDownload::noRoomMessage(const std::vector<PhotoDTO>& waiting,
                                                        std::int64_t shortfall) const {
    // A batch that holds all its files needs room for their sum, any other only for its largest
    // file: sizes 3 and 5 need 8 in the first case and 5 in the second.
    std::int64_t needed = 0;
    for (const PhotoDTO& photo : waiting)
        needed = holdsAll_ ? addBoundedHostSizes(needed, photo.fileSize)
                           : std::max(needed, boundedHostSize(photo.fileSize));
    return DownloadManager::noRoomMessage(needed, shortfall);
}

std::optional<std::string> BatchDownload::ensureRoom() {
    assertMainThread("BatchDownload");
    using Case = Phase::Case;
    // While a run is going or a question is open this does nothing, so a second call can't start a
    // second worker.
    if (!phase_.is(Case::ready) && !phase_.is(Case::finished) && !phase_.is(Case::cancelled))
        return std::nullopt;
    std::vector<PhotoDTO> waiting;
    for (const Item& item : items_)
        if (item.state.is(ItemState::Case::waiting)) waiting.push_back(item.photo);
    // With nothing left to fetch the batch still ends through finish(), so onEnd_ is called as
    // after a real run, unless the phase is cancelled.
    if (waiting.empty()) {
        finish();
        return std::nullopt;
    }
    // Lack of room leaves the phase and the items as they are, so the same call can be made again
    // later.
    if (const auto shortfall = downloads_->roomShortfall(waiting, holdsAll_))
        return noRoomMessage(waiting, *shortfall);
    // The question comes before any worker exists; answerCellular() starts one when the answer is
    // yes.
    if (downloads_->network().isExpensive()) {
        setPhase(Phase::askingCellular(remainingBytes()));
        return std::nullopt;
    }
    startWorker();
    return std::nullopt;
}

void BatchDownload::startWorker() {
    setPhase(Phase::of(Phase::Case::running));
    // The flag pairs each hold with one release: cancel() and finish() give the hold back only
    // when it is set.
    if (!holdingTransport_) {
        holdingTransport_ = true;
        downloads_->holdTransport();
    }
    auto worker = std::make_shared<Worker>();
    worker_ = worker;
    tasks_.post([this, worker] { return runWorker(worker); });
}

ScopedTask<> BatchDownload::runWorker(std::shared_ptr<Worker> worker) {
    const CancellationToken token = worker->source.token();
    while (!token.isCancelled()) {
        // The search starts from the front after every item, so it needs no stored position. It
        // comes to an end because processItem() moves its item out of waiting before anything
        // else.
        const auto next = std::find_if(items_.begin(), items_.end(), [](const Item& item) {
            return item.state.is(ItemState::Case::waiting);
        });
        if (next == items_.end()) break;
        const auto index = std::size_t(next - items_.begin());
        co_await processItem(index, worker);
    }
    // A cancelled worker must not call finish(): cancel() has already ended the batch, and retry()
    // may have started another worker since.
    if (token.isCancelled()) co_return;
    if (worker_ == worker) worker_.reset();
    finish();
}

ScopedTask<> BatchDownload::processItem(std::size_t index, std::shared_ptr<Worker> worker) {
    using Stage = DownloadManager::Stage::Case;
    const CancellationToken token = worker->source.token();
    const std::shared_ptr<DownloadManager> manager = downloads_;
    const ContinuousTime time = time_;
    const auto interval = pollInterval_;
    const PhotoDTO photo = items_[index].photo;
    const Requester requester = requester_;
    setItemState(index, ItemState::of(ItemState::Case::downloading));
    // This asks for the photo to be queued under the batch's requester. A refusal fails this item
    // alone, and runWorker() goes on to the next.
    if (const auto message = manager->ensureRoom(photo, requester)) {
        setItemState(index, ItemState::failed(*message));
        co_return;
    }
    if (token.isCancelled()) co_return;
    // The batch's outcome is in: it waits no more for the job.
    struct Leave {
        // Holding its own reference keeps the manager alive for the destructor, which runs on
        // every exit below, also when the suspended coroutine is destroyed.
        std::shared_ptr<DownloadManager> manager;
        std::int64_t photoID;
        Requester requester;
        ~Leave() { manager->withdraw(photoID, requester); }
    } leave{manager, photo.id, requester};
    // A viewer's save of the same photo shares the job: a file someone else
    // took went to their place, not to this batch's folder, and their failure
    // to save it is not the batch's, so the batch asks for the file again.
    const auto fetchAgain = [&]() -> bool {
        if (const auto message = manager->ensureRoom(photo, requester)) {
            setItemState(index, ItemState::failed(*message));
            return false;
        }
        return true;
    };
    for (;;) {
        // The network can become expensive in the middle of a run. The worker keeps polling while
        // the question is open, so a yes lets it carry on, and the phase test keeps the question
        // from being put again on each round.
        if (manager->awaitsApproval(photo.id) && phase_.is(Phase::Case::running))
            setPhase(Phase::askingCellular(remainingBytes()));
        // Read anew on each round, because the job may have changed or gone during the sleep.
        const std::optional<DownloadManager::Job> job = manager->job(photo.id);
        if (!job) {
            setItemState(index, ItemState::failed(photo.fileName + " didn't arrive."));
            co_return;
        }
        switch (job->stage.which) {
            case Stage::queued:
            case Stage::running:
            case Stage::saving: {
                bool waited = true;
                try {
                    co_await time.sleep(interval, token);
                } catch (...) {
                    waited = false;
                }
                // The token is tested before the job is looked at again: cancel() withdraws the
                // job, and a late look could turn the cancelled item into one that "didn't
                // arrive".
                if (!waited || token.isCancelled()) co_return;
                // Inside the switch this continues the outer loop, which starts with a new look at
                // the job.
                continue;
            }
            case Stage::readyToSave: {
                if (token.isCancelled()) co_return;
                const std::optional<fs::path> file = manager->beginSaving(photo.id, requester);
                if (!file) {
                    setItemState(index, ItemState::failed(photo.fileName + " didn't arrive."));
                    co_return;
                }
                setItemState(index, ItemState::of(ItemState::Case::saving));
                // A delivery under way completes, even when the batch is cancelled meanwhile.
                const Delivery outcome =
                    co_await Completion<Delivery>::of(deliverAndFinish(manager, deliver_, photo, *file))
                        ->take();
                // If the batch was cancelled during the delivery, this replaces the item's
                // cancelled state with the real outcome, while the phase stays cancelled.
                setItemState(index, outcome.saved ? ItemState::of(ItemState::Case::saved)
                                                  : ItemState::failed(outcome.message));
                co_return;
            }
            case Stage::saved:
                // This batch's own save ends above: a saved job is someone else's file.
                if (!fetchAgain()) co_return;
                continue;
            case Stage::cancelled:
                setItemState(index, ItemState::failed(photo.fileName + " was cancelled."));
                co_return;
            case Stage::failed:
                // A failure counts against this item when nobody had taken the file, or when this
                // batch had; only another requester's failed save leads to a new fetch.
                if (job->savedBy && *job->savedBy != requester) {
                    if (!fetchAgain()) co_return;
                    continue;
                }
                setItemState(index, ItemState::failed(job->stage.message));
                co_return;
        }
    }
}

void BatchDownload::answerCellular(bool allow) {
    assertMainThread("BatchDownload");
    // An answer that comes twice, or after the batch was cancelled, finds another phase and has no
    // effect.
    if (!phase_.is(Phase::Case::askingCellular)) return;
    std::set<std::int64_t> unfinished;
    for (const Item& item : items_)
        if (isUnfinished(item.state)) unfinished.insert(item.photo.id);
    if (allow) {
        setPhase(Phase::of(Phase::Case::running));
        // Every job of the batch may go, also one waiting behind a job that
        // another requester has not had approved.
        downloads_->approve(unfinished);
        // A question put by ensureRoom() has no worker behind it yet; one put in the middle of a
        // run still has its worker polling, and a second would process items alongside it.
        if (!worker_) startWorker();
        return;
    }
    // A job left waiting for approval goes with its files, unless someone else still waits for it.
    for (const std::int64_t id : unfinished)
        if (downloads_->awaitsApproval(id))
            downloads_->withdraw(id, requester_, DownloadManager::Leaving::removeFiles);
    cancel();
}

void BatchDownload::cancel() {
    assertMainThread("BatchDownload");
    if (phase_.is(Phase::Case::finished) || phase_.is(Phase::Case::cancelled)) return;
    // The worker's token is cancelled before any job is withdrawn, so it stops at its next check.
    // Dropping worker_ lets a later retry() start a fresh one.
    if (worker_) worker_->source.cancel();
    worker_.reset();
    for (std::size_t index = 0; index < items_.size(); ++index) {
        if (!isUnfinished(items_[index].state)) continue;
        // The job stops unless someone else waits for it too; one already
        // saving is left to finish.
        downloads_->withdraw(items_[index].photo.id, requester_);
        setItemState(index, ItemState::of(ItemState::Case::cancelled));
    }
    setPhase(Phase::of(Phase::Case::cancelled));
    if (holdingTransport_) {
        holdingTransport_ = false;
        downloads_->releaseTransport();
    }
    // Called last, so the callback finds the final phase and item states and the transport already
    // given back.
    if (onEnd_) onEnd_(*this);
}

std::optional<std::string> BatchDownload::retry() {
    assertMainThread("BatchDownload");
    if (!phase_.is(Phase::Case::finished) && !phase_.is(Phase::Case::cancelled)) return std::nullopt;
    // Saved items keep their state, so a retry fetches only what is missing.
    for (std::size_t index = 0; index < items_.size(); ++index)
        if (items_[index].state.is(ItemState::Case::failed) ||
            items_[index].state.is(ItemState::Case::cancelled))
            setItemState(index, ItemState::of(ItemState::Case::waiting));
    // The phase must leave cancelled first, because finish() returns at once in that phase: a
    // batch whose items all turned out saved could not end otherwise.
    setPhase(Phase::of(Phase::Case::ready));
    return ensureRoom();
}

void BatchDownload::finish() {
    assertMainThread("BatchDownload");
    // cancel() has already given back the transport and called onEnd_, so a cancelled batch is not
    // ended a second time.
    if (phase_.is(Phase::Case::cancelled)) return;
    setPhase(Phase::of(Phase::Case::finished));
    if (holdingTransport_) {
        holdingTransport_ = false;
        downloads_->releaseTransport();
    }
    if (onEnd_) onEnd_(*this);
}

// --- Derived values

std::int64_t BatchDownload::savedItems() const {
    return std::count_if(items_.begin(), items_.end(),
                         [](const Item& item) { return item.state.is(ItemState::Case::saved); });
}

std::vector<BatchDownload::Item> BatchDownload::failedItems() const {
    std::vector<Item> failed;
    for (const Item& item : items_)
        if (item.state.is(ItemState::Case::failed)) failed.push_back(item);
    return failed;
}

std::int64_t BatchDownload::doneItems() const {
    // Failed and cancelled items count as done too: this measures how far the batch has got, not
    // how much was saved.
    return std::count_if(items_.begin(), items_.end(),
                         [](const Item& item) { return !isUnfinished(item.state); });
}

std::int64_t BatchDownload::totalBytes() const {
    std::int64_t total = 0;
    for (const Item& item : items_) total = addBoundedHostSizes(total, item.photo.fileSize);
    return total;
}

std::int64_t BatchDownload::remainingBytes() const {
    std::int64_t total = 0;
    for (const Item& item : items_)
        if (isUnfinished(item.state)) total = addBoundedHostSizes(total, item.photo.fileSize);
    return total;
}

std::optional<BatchDownload::Item> BatchDownload::currentItem() const {
    // Items are processed one after another, so the first match is the one under way; between
    // items and after the end there is none.
    for (const Item& item : items_)
        if (item.state.is(ItemState::Case::downloading) || item.state.is(ItemState::Case::saving))
            return item;
    return std::nullopt;
}

std::int64_t BatchDownload::receivedBytes() const {
    if (items_.empty()) return 0;
    std::int64_t sum = 0;
    for (const Item& item : items_) {
        // A file being saved has fully arrived, so it counts with its listed size; only a
        // downloading item needs the manager's live figure. Failed and cancelled items add
        // nothing.
        if (item.state.is(ItemState::Case::saving) || item.state.is(ItemState::Case::saved)) {
            sum = addBoundedHostSizes(sum, item.photo.fileSize);
        } else if (item.state.is(ItemState::Case::downloading)) {
            if (const auto job = downloads_->job(item.photo.id))
                sum = addBoundedHostSizes(sum, job->receivedBytes);
        }
    }
    // A file can turn out larger than its listed size: 120 bytes received for a single item listed
    // at 100 are shown as 100, which keeps progress() from passing 1.
    return std::min(sum, totalBytes());
}

double BatchDownload::progress() const {
    const std::int64_t total = totalBytes();
    // The total includes items that failed, so with sizes 60 and 40 and the second one failed the
    // batch ends at 0.6.
    if (total > 0) return double(receivedBytes()) / double(total);
    if (items_.empty()) return 0;
    // Without any known size the items themselves are counted: two done out of four give 0.5.
    return double(doneItems()) / double(items_.size());
}

std::string BatchDownload::statusText() const {
    const auto count = std::int64_t(items_.size());
    // The item under way counts as reached: with two of five done and a third downloading the line
    // begins "3 of 5".
    const std::int64_t shown = std::min(doneItems() + (currentItem() ? 1 : 0), count);
    return (formattedCount(shown) + QStringLiteral(" of ") + formattedCount(count) +
            QStringLiteral(" \u00B7 ") + formattedByteCount(receivedBytes()) + QStringLiteral(" of ") +
            formattedByteCount(totalBytes()))
        .toStdString();
}

// --- Names in a folder of this computer

std::optional<fs::path> BatchDownload::freeDestinationURL(const fs::path& file) {
    std::error_code error;
    const auto exists = [&error](const fs::path& path) {
        // symlink_status looks at the link itself, so a link whose target is gone still counts as
        // a taken name.
        return fs::exists(fs::symlink_status(path, error));
    };
    if (!exists(file)) return file;
    const std::string base = file.stem().string();
    const std::string extension = file.has_extension() ? file.extension().string() : std::string();
    const fs::path folder = file.parent_path();
    for (int n = 2; n <= lastFreeNumber; ++n) {
        // A long base gives up its end so the numbered name still fits.
        const std::string suffix = " " + std::to_string(n) + extension;
        // The suffix is kept whole and the base takes what is left: " 2.JPG" is 6 bytes, so up to
        // 249 bytes of the base remain. A suffix that fills the limit by itself leaves no base.
        const std::size_t keep =
            suffix.size() < longestName ? characterBoundary(base, longestName - suffix.size()) : 0;
        const fs::path candidate = folder / (base.substr(0, keep) + suffix);
        if (!exists(candidate)) return candidate;
    }
    // Every name is taken: none rather than one that would replace a file.
    return std::nullopt;
}

std::string BatchDownload::savedFileName(const PhotoDTO& photo) {
    const std::string_view hostFileName = photo.fileName;
    const auto slash = hostFileName.find_last_of('/');
    std::string name(slash == std::string_view::npos ? hostFileName : hostFileName.substr(slash + 1));
    // This position is used again when the name is shortened. It stays valid because the
    // replacements in between swap one byte for one byte.
    const auto dot = name.rfind('.');
    std::string extension =
        dot != std::string::npos && dot > 0 ? hostFileExtension(std::string_view(name).substr(dot + 1)) : "";
    // A name that gives none ("", "..") still has the file's own.
    if (extension.empty()) extension = hostFileExtension(photo.fileExtension);
    // Built before the name is judged, because both an unusable name and one that can't be cut
    // fall back to it: id 7 with the extension "jpg" gives "7.jpg".
    std::string fallback = std::to_string(photo.id);
    if (!extension.empty()) fallback += "." + extension;
    if (name.empty() || name == "." || name == "..") return fallback;
    for (char& character : name)
        if (static_cast<unsigned char>(character) < 0x20 || character == 0x7F) character = '_';
    // A hidden name would vanish from the user's view of the folder.
    if (name.front() == '.') name.front() = '_';
    if (name.size() > longestName) {
        // Only an extension of less than 127 bytes, dot included, is kept, so a long tail can't
        // crowd out the name. A 300-byte name ending in ".jpeg" keeps 250 bytes of its head plus
        // those 5; a name without such an ending is simply cut at 255.
        const bool keepsExtension =
            dot != std::string::npos && dot > 0 && name.size() - dot < longestName / 2;
        const std::string tail = keepsExtension ? name.substr(dot) : std::string();
        const std::string_view head = std::string_view(name).substr(0, keepsExtension ? dot : name.size());
        const std::size_t cut = characterBoundary(head, longestName - tail.size());
        // The cut reaches 0 when the bytes after the first, up to the limit, are all continuation
        // bytes, so no character boundary is found.
        if (cut == 0) return fallback;
        name = std::string(head.substr(0, cut)) + tail;
    }
    return name;
}

BatchDownload::Deliver BatchDownload::folderDelivery(fs::path folder) {
    return [folder](PhotoDTO photo, fs::path file) -> QCoro::Task<Delivery> {
        // The work captures copies of the folder, the file path and the name, so on the pool
        // thread it touches nothing of the batch.
        auto work = [folder, file, name = savedFileName(photo)] {
            try {
                FilePublisher publisher(folder, FilePublisher::Sweep::leftovers);
                PublishOptions options;
                // The publisher is told to number a taken name with a space, up to the same last
                // number as freeDestinationURL().
                options.existing = PublishOptions::Existing::freeName;
                options.freeName = PublishOptions::FreeName::spaceNumber;
                options.lastFreeNumber = lastFreeNumber;
                publisher.publishMove(file, name, options);
                return Delivery::success();
            } catch (const std::exception&) {
                // An exception becomes an ordinary failed delivery, so the manager is still told,
                // the item gets this message and the batch moves on.
                return Delivery::failure(notSaved);
            }
        };
        // Moving a file can block, so it runs on the blocking pool while the main thread stays
        // free.
        co_return co_await runOnPool(Pool::blocking, work);
    };
}

}  // namespace pax
