/*
 * Walks an archive's folder tree on a worker and streams the media files it finds, with running
 * counters, to a consumer. runWalk() does a full walk when no folder times are stored for the
 * scope; otherwise it stats the known folders and lists those whose time changed, plus new
 * subtrees below them. Both paths end in handleFile(), which emits a file directly or, with a
 * workspace, buffers it for a second thread that asks the catalogue in batches. The closing order
 * is fixed: flush the last batch, wait for the lookups, detect missing files, finish the stream. A
 * skipped folder does not stop the walk, but it rules out declaring files missing.
 */
#include "Sources/ArchiveScanner.h"

#include "Platform/Coroutines.h"
#include "Platform/PathText.h"
#include "Platform/ThreadPools.h"

#include "Platform/Logging.h"
#include "Sources/MediaFileTypes.h"
#include "Sources/PlausibleDate.h"
#include "Sources/ScanStream.h"
#include "Sources/ScanWorkspace.h"
#include "Sources/WalkFileSystem.h"

#include "Database/AppDatabase.h"
#include "Database/DatabasePool.h"

#include <QString>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>

namespace pax {

// The count covers all recorded skips, while `names` is a sample that the walk caps at five, so
// the two sizes can differ.
ScanIncomplete::ScanIncomplete(std::int64_t skipped, std::vector<std::string> names)
    : Error({}, std::to_string(skipped) + " folders could not be read"),
      skippedFolders(skipped),
      sample(std::move(names)) {}

ScanCancelled::ScanCancelled() : Error("The scan was cancelled.", "walk cancelled") {}

namespace {

using Clock = std::chrono::steady_clock;
// Files per catalogue query. It also bounds memory: two batches may be handed over while the walk
// holds a third full one, so about 3072 file records wait at most.
constexpr std::size_t kLookupBatch = 1024;
// Folders statted between two stop checks and progress marks. 600 candidates run as chunks of 256,
// 256 and 88.
constexpr std::size_t kStatChunk = 256;

// A relative path that stays below the root: no empty, "." or ".." component.
bool isCleanRelativePath(std::string_view path) {
    // The empty path is the root itself and counts as clean.
    if (path.empty()) return true;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view component =
            path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        // An empty component comes from a leading, trailing or doubled slash, so "/a", "a/" and
        // "a//b" are all refused along with "a/../b".
        if (component.empty() || component == "." || component == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

// "a/b/c" gives "a/b"; a top-level name gives the empty string, which stands for the root
// throughout the walk.
std::string parentOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string lastComponent(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The root is the empty string, so its entries get no leading slash; otherwise they would not
// equal the stored relative paths.
std::string join(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// Outcome of one folder stat. A set `mtime` means the folder exists, `unreadable` means it could
// not be judged, and neither means it is gone.
struct StatResult {
    std::string path;
    std::optional<double> mtime;
    bool changed = false;
    bool unreadable = false;
};

// State of one walk. The walk's thread owns most of it; the lookup stage shares the stream, the
// workspace, the cancel flag and the failure. The scanner and the file system are held by
// reference and must outlive it.
class WalkContext {
public:
    WalkContext(const ArchiveScanner& scanner, ScanStream& stream, ScanRequest& request,
                WalkFileSystem& fileSystem)
        : configuration(scanner.configuration),
          known(std::move(request.known)),
          workspace(request.workspace),
          observations(request.observations),
          pause(std::move(request.pause)),
          cancellation(request.cancellation),
          expectedRootIdentity(request.expectedRootIdentity),
          stream(stream),
          fs(fileSystem) {
        // Normalising can leave a trailing slash: "/a/x/../c/" becomes "/a/c/" and then "/a/c". A
        // root of "/" keeps its slash, which absolute() handles separately.
        std::string root = request.root.lexically_normal().string();
        while (root.size() > 1 && root.back() == '/') root.pop_back();
        rootPath = root;
        WalkStat values;
        if (fs.stat(rootPath, values) == 0)
            rootIdentity = FileIdentity{std::int64_t(values.device), values.inode};
        lastEmit = Clock::now();
    }

    // ---- inputs and state ------------------------------------------------
    std::string rootPath;
    // Device and inode at the start of the walk. Stays empty when the root could not be statted,
    // and then no file is declared missing.
    std::optional<FileIdentity> rootIdentity;
    const ScanConfiguration& configuration;
    std::unordered_set<std::string> known;
    std::shared_ptr<ScanWorkspace> workspace;
    struct Buffered {
        std::string relativePath;
        std::string fileName;
        std::string extension;
        std::optional<std::int64_t> size;
    };
    // Filled only with a workspace; without one, files are emitted as they are found.
    std::vector<Buffered> bufferedFiles;
    std::shared_ptr<FolderObservations> observations;
    std::shared_ptr<const PauseGate> pause;
    CancellationToken cancellation;
    std::optional<FileIdentity> expectedRootIdentity;
    ScanStream& stream;
    WalkFileSystem& fs;
    // Known files met by a walk without a workspace; detectMissingFiles() leaves them out. With a
    // workspace, markSeenInOrder() takes this part.
    std::unordered_set<std::string> encountered;
    // Filled by the incremental walk's stat phase. Known files below such a folder count as
    // missing without a stat of their own.
    std::set<std::string> verifiedMissingFolders;
    // Folders the incremental walk listed itself. Subtrees read through enumerate() are not
    // entered here.
    std::set<std::string> listedFolders;
    // Counts regular files of any type, not just the ones emitted, so it can exceed the number of
    // file elements.
    std::int64_t filesTraversed = 0;
    std::int64_t bytesTraversed = 0;
    std::int64_t filesSinceEmit = 0;
    Clock::time_point lastEmit;
    // Written by the walk's thread and by its lookup stage.
    std::atomic<bool> cancelled = false;
    mutable std::mutex failureLock;
    std::exception_ptr failure;
    // Set after `failure` is stored, so failed() can be polled often without taking the lock.
    std::atomic<bool> hasFailure = false;
    // Counts calls, not distinct folders: a folder with three unreadable entries adds three.
    // Anything above zero turns off missing-file detection.
    std::int64_t skippedFolders = 0;
    std::vector<std::string> skippedSample;

    std::string absolute(const std::string& relative) const {
        if (relative.empty()) return rootPath;
        return rootPath == "/" ? "/" + relative : rootPath + "/" + relative;
    }

    // The error that ends the walk. The lookup stage may record one while the
    // walk's thread is listing, so it is shared under a lock.
    bool failed() const { return hasFailure.load(std::memory_order_acquire); }
    // A later error replaces an earlier one. The release store pairs with the acquire load in
    // failed(), so a thread that sees the flag also finds the error.
    void setFailure(std::exception_ptr error) {
        std::lock_guard lock(failureLock);
        failure = std::move(error);
        hasFailure.store(true, std::memory_order_release);
    }
    std::exception_ptr recordedFailure() const {
        std::lock_guard lock(failureLock);
        return failure;
    }

    // The consumer ending the stream and the caller cancelling have the same effect on the walk.
    bool stopRequested() const { return stream.isTerminated() || cancellation.isCancelled(); }
    // Waits while paused; wakes on resume or on the cancel.
    void waitWhilePaused() const {
        if (!pause || !pause->isPaused()) return;
        // The reader gets what was found before the pause.
        stream.publish();
        pause->waitWhilePaused(cancellation);
    }

    // Called between steps; false means unwind now. A failure returns false without setting
    // `cancelled`. The stop is tested again after the pause because a cancel also ends that wait,
    // and the walk would otherwise take one more step.
    bool checkpoint() {
        if (failed()) return false;
        if (stopRequested()) {
            cancelled = true;
            return false;
        }
        waitWhilePaused();
        if (stopRequested()) {
            cancelled = true;
            return false;
        }
        return true;
    }

    // Keeps the last time seen for a folder. Without observations the walk still runs but reports
    // no folder times and no missing files.
    void observe(const std::string& relative, double time) {
        if (!observations) return;
        std::lock_guard lock(observations->lock);
        observations->observed[relative] = time;
    }

    // Only appends: an earlier observed time for the same folder stays in the map, and a folder
    // can be listed here more than once.
    void remove(const std::string& relative) {
        if (!observations) return;
        std::lock_guard lock(observations->lock);
        observations->removed.push_back(relative);
    }

    void recordSkippedFolder(const std::string& relative) {
        ++skippedFolders;
        const std::string name = lastComponent(absolute(relative));
        // Sizes 0 to 4 pass, so the first five names are kept. Later skips still raise the count
        // and reach the log.
        if (skippedSample.size() <= 4) skippedSample.push_back(name);
        qCCritical(lcWalk, "skipped %s", name.c_str());
    }

    void enumerationError(const std::string& relative, int error) {
        recordSkippedFolder(relative);
        qCCritical(lcWalk, "walk error at %s: %s", lastComponent(absolute(relative)).c_str(),
                   std::strerror(error));
        remove(relative);
    }

    // ---- elements --------------------------------------------------------
    ScannedFile progressElement() const {
        ScannedFile element;
        element.filesTraversed = filesTraversed;
        element.bytesTraversed = bytesTraversed;
        return element;
    }

    // Delivers one file without losing it to a full buffer: a dropped element is offered again
    // after waiting for space. It gives up only on a failure or a stop. `element` is passed
    // without a move so that the retry still has its contents.
    void yieldFile(ScannedFile element) {
        if (failed()) return;
        for (;;) {
            if (stopRequested()) {
                cancelled = true;
                return;
            }
            waitWhilePaused();
            if (stopRequested()) {
                cancelled = true;
                return;
            }
            switch (stream.yield(element)) {
                case ScanStream::YieldResult::enqueued:
                    return;
                case ScanStream::YieldResult::terminated:
                    cancelled = true;
                    return;
                case ScanStream::YieldResult::dropped:
                    // Full: wait for the consumer to read (or for the stop).
                    stream.waitForSpace(cancellation);
                    // The other thread may have recorded an error during the wait, and
                    // stopRequested() does not cover that.
                    if (failed()) return;
                    break;
            }
        }
    }

    // A progress mark goes out once; when the buffer is full it is dropped.
    // With a workspace it queues behind the files still being looked up, so
    // the stream's counters never run backwards.
    void emitProgress() {
        // Goes out at the 64th file since the last mark, or earlier once 200 ms have passed. In a
        // folder of unsupported files this keeps the counters moving without sending an element
        // for each.
        const auto now = Clock::now();
        if (filesSinceEmit <= 63 && now - lastEmit < std::chrono::milliseconds(200)) return;
        emitProgressNow();
    }

    void emitProgressNow() {
        if (workspace)
            lookups.handOver({{}, filesTraversed, bytesTraversed});
        else
            stream.yield(progressElement());
        // Reset even if the stream dropped the mark; the next one carries newer totals anyway.
        filesSinceEmit = 0;
        lastEmit = Clock::now();
    }

    // `files` and `bytes`: the counters when the file was handed on.
    void emitFile(Buffered&& file, bool alreadyIndexed, std::int64_t files, std::int64_t bytes) {
        // A file already in the index is emitted without a stat, so its size and date keep their
        // defaults. That spares one file system call per known file on a rescan.
        ScannedFile element;
        element.alreadyIndexed = alreadyIndexed;
        element.isIndexable = true;
        if (!alreadyIndexed) {
            WalkStat values;
            const bool read = fs.stat(absolute(file.relativePath), values) == 0;
            // The file may have vanished or become unreadable since the listing. It is then
            // emitted with the listing's size, or 0, and without a modification date.
            element.fileSize = read ? values.size : file.size.value_or(0);
            if (read)
                element.modifiedAt =
                    plausibleCaptureDate(dateFromSecondsSince1970(values.modificationTime), now());
        }
        // The strings are moved out only now because the stat above still needs the path.
        element.relativePath = std::move(file.relativePath);
        element.fileName = std::move(file.fileName);
        element.fileExtension = std::move(file.extension);
        element.filesTraversed = files;
        element.bytesTraversed = bytes;
        yieldFile(std::move(element));
    }

    void handleFile(std::string relative, const std::string& name, std::optional<std::int64_t> size) {
        // Counted before the type check, so unsupported files show up in the totals too. An
        // unknown size adds 0 bytes.
        ++filesTraversed;
        bytesTraversed += size.value_or(0);
        std::string extension = MediaFileTypes::lowercasedExtension(name);
        if (!configuration.allowedExtensions.count(extension) ||
            MediaFileTypes::isDeclarationFileName(name)) {
            ++filesSinceEmit;
            emitProgress();
            return;
        }
        // An accepted file carries the counters itself, so the wait for the next progress mark
        // starts over.
        filesSinceEmit = 0;
        lastEmit = Clock::now();
        if (workspace) {
            bufferedFiles.push_back({std::move(relative), name, std::move(extension), size});
            if (bufferedFiles.size() >= kLookupBatch) flushBufferedFiles();
        } else {
            const bool alreadyIndexed = known.count(relative) > 0;
            // Recorded before `relative` is moved into the emitted file on the next line.
            if (alreadyIndexed) encountered.insert(relative);
            emitFile({std::move(relative), name, std::move(extension), size}, alreadyIndexed, filesTraversed,
                     bytesTraversed);
        }
    }

    // Hands the buffered files to the lookup stage, which asks the catalogue
    // about all of them at once and then emits them in order.
    void flushBufferedFiles() {
        // On a stop or failure the buffer is left as it is: the walk is ending and these files are
        // not emitted.
        if (!workspace || bufferedFiles.empty() || !checkpoint()) return;
        std::vector<Buffered> batch;
        // The swap takes the whole batch without copying and leaves an empty vector, whose
        // capacity is then reserved again.
        batch.swap(bufferedFiles);
        bufferedFiles.reserve(kLookupBatch);
        lookups.handOver({std::move(batch), filesTraversed, bytesTraversed});
    }

    // One batch of the lookup stage: what the serial walk would do at a flush.
    void lookUpAndEmit(std::vector<Buffered>& batch, std::int64_t files, std::int64_t bytes) {
        // Runs on the lookup thread. A stop is handled by checkpoint() setting `cancelled`, which
        // the walk's thread sees as well.
        if (!checkpoint()) return;
        std::vector<std::string> paths;
        paths.reserve(batch.size());
        for (const auto& file : batch) paths.push_back(file.relativePath);
        std::vector<bool> seen;
        try {
            // Answers by position: seen[i] belongs to batch[i]. An exception must not leave this
            // pool task, so it is stored as the failure that finish() reports.
            seen = workspace->markSeenInOrder(paths);
        } catch (...) {
            setFailure(std::current_exception());
            return;
        }
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (!checkpoint()) return;
            // All files of a batch carry the counters from the moment of handover. If 3000 files
            // had been traversed by then, each of its up to 1024 elements says 3000, so the totals
            // never step back within the batch.
            emitFile(std::move(batch[i]), seen[i], files, bytes);
        }
        stream.publish();
    }

    // The catalogue lookups of a walk with a workspace run on a thread of
    // their own, one batch behind the listing, so that the queries overlap the
    // folder listings instead of adding to them; the stream sees the same
    // elements in the same order as if the walk had done both in turn.
    class LookupStage {
    public:
        struct Item {
            std::vector<Buffered> files;  // empty: a progress mark
            std::int64_t filesTraversed = 0;
            std::int64_t bytesTraversed = 0;
        };

        explicit LookupStage(WalkContext& context) : context_(context) {}
        // Covers the exits by exception: the thread uses the context, so it has to end before the
        // context goes away.
        ~LookupStage() { finish(); }

        // Queues an item; waits while two batches are queued. A progress mark
        // that would queue behind another replaces it.
        void handOver(Item item) {
            std::unique_lock lock(mutex_);
            // The thread starts with the first item, so a walk without a workspace never uses one.
            if (!started_) start();
            if (item.files.empty()) {
                // Adjacent marks collapse into the newest, so marks cannot pile up behind a slow
                // query and never have to wait. A batch at the back is left alone and the mark
                // queues after it.
                if (!queue_.empty() && queue_.back().files.empty())
                    queue_.back() = std::move(item);
                else
                    queue_.push_back(std::move(item));
            } else {
                // Holds the walk back when lookups are slower than listings. A stop or failure
                // also ends the wait; the batch is still queued then, and lookUpAndEmit() drops it
                // at its first checkpoint.
                changed_.wait(lock, [&] { return queuedBatches_ < 2 || stopping(); });
                ++queuedBatches_;
                queue_.push_back(std::move(item));
            }
            changed_.notify_all();
        }

        // Waits until everything handed over has been looked up and emitted.
        void finish() {
            // Can be called repeatedly: runWalk() calls it and the destructor calls it again,
            // which returns at once because `started_` is false by then.
            std::unique_lock lock(mutex_);
            if (!started_) return;
            closed_ = true;
            changed_.notify_all();
            // Closing does not discard items; run() empties the queue before it clears `running_`.
            changed_.wait(lock, [&] { return !running_; });
            started_ = false;
        }

    private:
        // Evaluated with `mutex_` held. After a failure the wake-up comes from run()'s notify at
        // the end of the batch; after a cancel it comes from `stopWatch_`.
        bool stopping() const { return context_.failed() || context_.stopRequested(); }

        void start() {
            // Set before the pool gets the task. If run() set it instead, a finish() arriving
            // before the task had begun would see nothing running and return too early.
            started_ = running_ = true;
            closed_ = false;
            // A stop must wake a walk waiting here for the stage.
            stopWatch_ = context_.cancellation.onCancel([this] {
                std::lock_guard lock(mutex_);
                changed_.notify_all();
            });
            // Occupies one thread of this pool until the stage is closed; the folder stats of the
            // incremental walk use the same pool.
            threadPool(Pool::folderWalk).start([this] { run(); });
        }

        void run() {
            std::unique_lock lock(mutex_);
            for (;;) {
                changed_.wait(lock, [&] { return !queue_.empty() || closed_; });
                // Reached with an empty queue only once closed, so items handed over before the
                // close are still processed.
                if (queue_.empty()) break;
                Item item = std::move(queue_.front());
                queue_.pop_front();
                // The lookup and the emitting run unlocked. With the lock held, the walk could not
                // queue its next item and the overlap would be lost.
                lock.unlock();
                if (item.files.empty()) {
                    // A mark dropped by a full stream is not retried, unlike a file.
                    if (!context_.failed()) context_.stream.yield(progressOf(item));
                } else {
                    context_.lookUpAndEmit(item.files, item.filesTraversed, item.bytesTraversed);
                }
                lock.lock();
                // Lowered after the work, so the limit of two includes the batch in progress.
                // lookUpAndEmit() moves from the elements but keeps the vector's size, so `files`
                // is still non-empty here for a batch.
                if (!item.files.empty()) --queuedBatches_;
                changed_.notify_all();
            }
            // Cleared and announced with the lock held, so finish() cannot return, and the stage
            // cannot be destroyed, while this thread still uses it.
            running_ = false;
            changed_.notify_all();
        }

        static ScannedFile progressOf(const Item& item) {
            ScannedFile element;
            element.filesTraversed = item.filesTraversed;
            element.bytesTraversed = item.bytesTraversed;
            return element;
        }

        WalkContext& context_;
        std::mutex mutex_;
        std::condition_variable changed_;
        std::deque<Item> queue_;
        int queuedBatches_ = 0;
        bool started_ = false;
        bool running_ = false;
        bool closed_ = false;
        // Declared after the mutex and the condition variable its callback uses, so it is
        // destroyed before them.
        CancellationRegistration stopWatch_;
    };
    // The last data member, so it is destroyed first: its destructor waits for the thread while
    // the other fields still exist.
    LookupStage lookups{*this};

    // One rule for both walks, so that a rescan started inside an excluded or
    // ignored folder finds what a walk from the root would find there: nothing.
    bool excluded(const std::string& relative) const {
        return ArchiveScanner::isExcluded(relative, configuration.ignoredDirectoryNames,
                                          configuration.excludedRelativePaths);
    }

    // ---- enumeration of a tree (full walk) ----------------------------------
    // Walks the tree below `start` depth-first, entries in listing order;
    // links are not followed and hidden entries are never seen.
    void enumerate(const std::string& start) {
        // One open folder and the position in its listing. An explicit stack keeps deep trees from
        // using up the thread's call stack.
        struct Frame {
            std::string folder;
            std::vector<WalkEntry> entries;
            std::size_t next = 0;
        };
        std::vector<Frame> stack;
        stack.push_back({start, {}, 0});
        if (const int error = fs.listDirectory(rootPath, start, stack.back().entries); error != 0) {
            enumerationError(start, error);
            return;
        }
        while (!stack.empty()) {
            Frame& frame = stack.back();
            if (frame.next >= frame.entries.size()) {
                stack.pop_back();
                continue;
            }
            // Asked per entry, so a stop takes effect inside a very large folder as well.
            if (!checkpoint()) return;
            const WalkEntry& entry = frame.entries[frame.next++];
            std::string relative = join(frame.folder, entry.name);
            // One unreadable entry marks its whole folder as skipped and removed, but the
            // remaining entries are still processed.
            if (!entry.valuesReadable) {
                recordSkippedFolder(frame.folder);
                remove(frame.folder);
                continue;
            }
            switch (entry.kind) {
                case WalkEntry::Kind::directory: {
                    if (excluded(trimSlashes(relative))) break;
                    // The listing's own stat of the entry, which did not follow a link.
                    observe(relative, entry.modificationTime);
                    Frame child{relative, {}, 0};
                    if (const int error = fs.listDirectory(rootPath, relative, child.entries); error != 0) {
                        enumerationError(relative, error);
                        break;
                    }
                    // May move the stack's storage, so `frame` must not be used after this line in
                    // the same round.
                    stack.push_back(std::move(child));
                    break;
                }
                case WalkEntry::Kind::regularFile:
                    handleFile(std::move(relative), entry.name, entry.size);
                    break;
                case WalkEntry::Kind::other:
                    break;
            }
        }
    }

    void fullWalk(const std::optional<std::string>& subpath) {
        const std::string start = subpath ? trimSlashes(*subpath) : std::string();
        // A start inside an excluded folder yields nothing and is not an error.
        if (!start.empty() && excluded(start)) return;
        WalkStat values;
        // enumerate() records times only for folders it meets as entries, so the start folder is
        // recorded here, before its listing.
        if (fs.stat(absolute(start), values) == 0 && values.isDirectory)
            observe(start, values.modificationTime);
        enumerate(start);
    }

    // ---- incremental walk ----------------------------------------------------

    void incrementalWalk(const std::map<std::string, double>& knownFolders,
                         const std::optional<std::string>& subpath) {
        // Collects the folders to stat from four sources: stored folder times, parents of known
        // files, the catalogue, and the scope's own root. Files in unchanged folders are neither
        // listed nor emitted.
        std::vector<std::pair<std::string, double>> candidates;
        std::unordered_set<std::string> candidateSet;
        auto addCandidate = [&](const std::string& path, double time) {
            // The first entry wins. Stored times go in first, so a later -1.0 for the same folder
            // cannot replace a real one.
            if (candidateSet.insert(path).second) candidates.emplace_back(path, time);
        };
        for (const auto& [path, time] : knownFolders) {
            // A stored path that would lead outside the root is dropped, never visited.
            if (excluded(path) || !isCleanRelativePath(path))
                remove(path);
            else
                addCandidate(path, time);
        }
        // A folder with known files but no stored time gets -1.0, which differs from an ordinary
        // modification time and so leads to a listing.
        for (const auto& path : known) {
            const std::string folder = parentOf(path);
            if (!excluded(folder) && isCleanRelativePath(folder) && !candidateSet.count(folder))
                addCandidate(folder, -1.0);
        }
        if (workspace) {
            // Held across all pages. The lookup stage has nothing queued yet, since the first
            // handover comes with the stat phase below.
            std::lock_guard lock(workspace->ownerLock());
            if (workspace->isClosed()) {
                setFailure(std::make_exception_ptr(
                    ScanWorkspace::WorkspaceError(ScanWorkspace::WorkspaceError::Code::closed)));
                return;
            }
            if (workspace->maximumID() >= 1 && checkpoint()) {
                const auto scope = workspace->catalogFolderScope();
                std::optional<std::string> cursor;
                bool stop = false;
                try {
                    while (!stop) {
                        // One read per page rather than one for the whole catalogue, with a stop
                        // check in between.
                        const auto page = workspace->catalog().dbWriter().read([&](Connection& connection) {
                            return workspace->catalogFolderPage(connection, scope.filter, scope.arguments,
                                                                cursor);
                        });
                        if (page.empty()) break;
                        for (const auto& [folder, hasFiles] : page) {
                            if (!checkpoint()) {
                                stop = true;
                                break;
                            }
                            if (hasFiles && !excluded(folder) && isCleanRelativePath(folder) &&
                                !candidateSet.count(folder))
                                addCandidate(folder, -1.0);
                        }
                        if (!stop && !checkpoint()) stop = true;
                        // Advances past the last row even when that row was filtered out above;
                        // otherwise the same page would come back forever.
                        cursor = page.back().first;
                    }
                } catch (...) {
                    setFailure(std::current_exception());
                    return;
                }
            }
        }
        // The scope's root is always looked at unless it is excluded, so that new top-level
        // entries are found even without a stored time for it.
        const std::string scopeRoot = subpath ? trimSlashes(*subpath) : std::string();
        if (!(!scopeRoot.empty() && excluded(scopeRoot)) && !candidateSet.count(scopeRoot))
            addCandidate(scopeRoot, -1.0);

        // Stat phase: every candidate once, a chunk at a time in parallel.
        std::mutex boxLock;
        std::vector<StatResult> results;
        results.reserve(candidates.size());
        for (std::size_t begin = 0; begin < candidates.size(); begin += kStatChunk) {
            if (failed() || !checkpoint()) return;
            const std::size_t end = std::min(candidates.size(), begin + kStatChunk);
            std::vector<std::size_t> indexes(end - begin);
            for (std::size_t i = 0; i < indexes.size(); ++i) indexes[i] = begin + i;
            // Runs on several pool threads at once. `candidates` is only read, the stat happens
            // outside the lock so that slow calls overlap, and only the append is serialised.
            auto statOne = [&](std::size_t index) {
                const auto& [path, stored] = candidates[index];
                const auto outcome = ArchiveScanner::folderModificationTime(fs, rootPath, path);
                StatResult result{path, std::nullopt, false, false};
                if (const double* time = std::get_if<double>(&outcome)) {
                    result.mtime = *time;
                    // Any difference counts, also an older time: stored 100 and found 90 means the
                    // folder was replaced or restored, so it is listed again.
                    result.changed = *time != stored;
                } else if (std::holds_alternative<ArchiveScanner::Unreadable>(outcome)) {
                    result.changed = true;
                    result.unreadable = true;
                }
                std::lock_guard lock(boxLock);
                results.push_back(std::move(result));
            };
            // Returns only when the chunk is done, so the locals captured by reference stay valid.
            QtConcurrent::blockingMap(&threadPool(Pool::folderWalk), indexes, statOne);
            emitProgressNow();
        }

        std::vector<std::string> toList;
        for (const auto& result : results) {
            if (result.unreadable) {
                recordSkippedFolder(result.path);
                remove(result.path);
            } else if (!result.mtime) {
                // Gone for certain, unlike the unreadable case above: that one counts as skipped
                // and so blocks missing-file detection, this one feeds it.
                remove(result.path);
                verifiedMissingFolders.insert(result.path);
            } else if (result.changed) {
                toList.push_back(result.path);
                observe(result.path, *result.mtime);
            }
        }
        // The results arrive in whatever order the threads finished; sorting makes the listing
        // order repeatable.
        std::sort(toList.begin(), toList.end());

        std::vector<WalkEntry> entries;
        for (const auto& folder : toList) {
            if (!checkpoint()) return;
            if (const int error = fs.listDirectory(rootPath, folder, entries); error != 0) {
                recordSkippedFolder(folder);
                remove(folder);
                continue;
            }
            // Entered only after a successful listing, because detectMissingFiles() checks known
            // files in these folders.
            listedFolders.insert(folder);
            for (const auto& entry : entries) {
                if (!checkpoint()) return;
                if (!entry.valuesReadable) {
                    recordSkippedFolder(folder);
                    remove(folder);
                    continue;
                }
                const std::string relative = join(folder, entry.name);
                switch (entry.kind) {
                    case WalkEntry::Kind::directory: {
                        if (excluded(trimSlashes(relative))) break;
                        // A subfolder with a stored time was a candidate itself and is listed if
                        // its own time changed. Adding a file to "a/b" changes the time of "a/b",
                        // not of "a", so the parent cannot decide for it.
                        if (knownFolders.count(relative)) break;
                        const auto outcome = ArchiveScanner::folderModificationTime(fs, rootPath, relative);
                        // enumerate() does not record its start folder, so its time is taken here,
                        // before the listing.
                        if (const double* time = std::get_if<double>(&outcome)) observe(relative, *time);
                        enumerate(relative);
                        // enumerate() returns nothing, so a cancel shows only in the flag. A
                        // failure is caught by the next checkpoint.
                        if (cancelled) return;
                        break;
                    }
                    case WalkEntry::Kind::regularFile:
                        handleFile(relative, entry.name, entry.size);
                        break;
                    case WalkEntry::Kind::other:
                        break;
                }
            }
        }
    }

    // ---- missing files ---------------------------------------------------------
    bool rootStillSame() {
        // False also when the identity at the start is unknown: without it, nothing proves that
        // the same folder is still there.
        WalkStat values;
        if (fs.stat(rootPath, values) != 0 || !values.isDirectory) return false;
        return rootIdentity && FileIdentity{std::int64_t(values.device), values.inode} == *rootIdentity;
    }

    bool provablyGone(const std::string& relative) {
        WalkStat values;
        const int error = fs.stat(absolute(relative), values);
        // ENOENT says the name is absent, ENOTDIR that a parent is no longer a folder. Other
        // errors, such as denied access or a failed read, prove nothing, and the file stays.
        return error == ENOENT || error == ENOTDIR;
    }

    // Needs a workspace. A file under a folder already known to be missing is recorded without
    // another stat.
    void checkMissingCandidate(const std::string& path, bool folderMissing) {
        if (excluded(path) || !isCleanRelativePath(path)) return;
        if (!folderMissing && !provablyGone(path)) return;
        workspace->recordMissing(path);
    }

    void detectMissingFiles(bool fullWalk) {
        // A cancelled or partial walk has not seen everything, so a file it did not meet may well
        // exist.
        if (cancelled || skippedFolders != 0 || !observations || !rootIdentity) return;
        // Another drive can be mounted at the same path. Its files differ, and comparing with them
        // would declare the whole archive missing.
        if (expectedRootIdentity && *expectedRootIdentity != *rootIdentity) {
            qCWarning(lcWalk, "root is not the saved folder; no file is declared missing");
            return;
        }
        if (!rootStillSame()) return;
        if (workspace) {
            try {
                workspace->sweepCatalog(
                    fullWalk, listedFolders, verifiedMissingFolders, [this] { return checkpoint(); },
                    [this](const std::string& path, bool folderMissing) {
                        checkMissingCandidate(path, folderMissing);
                    });
            } catch (...) {
                setFailure(std::current_exception());
                return;
            }
            // Checked again because the sweep records as it goes: if the drive went away
            // meanwhile, every stat would have reported absence. The scan then ends as incomplete
            // instead of successful.
            if (!rootStillSame())
                setFailure(std::make_exception_ptr(ScanIncomplete(1, {lastComponent(rootPath)})));
            return;
        }
        std::vector<std::string> missing;
        for (const auto& path : known) {
            if (encountered.count(path)) continue;
            // Leaving here discards the partial list; `observations->missing` is written only at
            // the end.
            if (!checkpoint()) return;
            if (excluded(path) || !isCleanRelativePath(path)) continue;
            bool folderMissing = false;
            // For "a/b/c.jpg" this tests "a/b", then "a", and stops before the root, which is
            // checked on its own.
            for (std::string folder = parentOf(path); !folder.empty(); folder = parentOf(folder)) {
                if (verifiedMissingFolders.count(folder)) {
                    folderMissing = true;
                    break;
                }
            }
            bool isMissing = folderMissing;
            if (!isMissing) {
                // In an incremental walk a file whose folder was not listed is left alone:
                // deleting it would have changed the folder's time and caused a listing.
                if (fullWalk || listedFolders.count(parentOf(path))) isMissing = provablyGone(path);
            }
            if (isMissing) missing.push_back(path);
        }
        // Every absence found above relies on the root still being there, so nothing is published
        // if it changed during the loop.
        if (!rootStillSame()) return;
        std::lock_guard lock(observations->lock);
        observations->missing = std::move(missing);
    }

    void finish() {
        // The order is a precedence: a failure outranks a cancel, and a cancel outranks skipped
        // folders. Call it after the lookup stage has finished, or a failure recorded there could
        // be missed.
        if (failed()) {
            stream.finish(recordedFailure());
        } else if (cancelled) {
            stream.finish(std::make_exception_ptr(ScanCancelled()));
        } else if (skippedFolders > 0) {
            stream.finish(std::make_exception_ptr(ScanIncomplete(skippedFolders, skippedSample)));
        } else {
            stream.finish();
        }
    }
};

class InvalidSubpath : public Error {
public:
    InvalidSubpath() : Error("That folder isn't inside the archive.", "subpath leaves the archive root") {}
};

// Body of the worker. Whatever happens, the stream is finished with a result or an error, so a
// waiting consumer is released. The priority call names this thread's own id, which on Linux
// leaves the other threads unaffected.
void runWalk(const ArchiveScanner& scanner, ScanStream& stream, ScanRequest request) {
    // Utility priority: a walk yields to interactive work.
    ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 5);
    // Held outside the try block because the context keeps only a reference to it.
    auto fileSystem = scanner.fileSystem ? scanner.fileSystem : WalkFileSystem::posix();
    try {
        // Refused before the root is touched, so a path such as "../x" never reaches the file
        // system.
        if (request.subpath && !isCleanRelativePath(trimSlashes(*request.subpath))) throw InvalidSubpath();
        auto knownFolders = std::move(request.knownFolders);
        const auto subpath = request.subpath;
        WalkContext context(scanner, stream, request, *fileSystem);

        std::map<std::string, double> kept;
        if (subpath) {
            const std::string trimmed = trimSlashes(*subpath);
            if (!trimmed.empty()) {
                const std::string prefix = trimmed + "/";
                // Files outside the scope are not visited, so keeping them would make them look
                // missing. The slash in the prefix matters: "2019/May/" keeps "2019/May/x.jpg" but
                // not "2019/Mayday/x.jpg".
                std::erase_if(context.known,
                              [&](const std::string& path) { return path.rfind(prefix, 0) != 0; });
            }
            for (auto& [path, time] : knownFolders)
                if (path == trimmed || path.rfind(trimmed + "/", 0) == 0) kept.emplace(path, time);
        } else {
            kept.insert(knownFolders.begin(), knownFolders.end());
        }

        // Without a stored time in the scope there is nothing to compare with, as on a first scan,
        // and the tree is read completely.
        const bool full = kept.empty();
        if (full)
            context.fullWalk(subpath);
        else
            context.incrementalWalk(kept, subpath);
        // The rest below a full batch. This and the wait after it must precede the missing-file
        // check, which would otherwise take files still queued for absent ones.
        context.flushBufferedFiles();
        context.lookups.finish();
        context.detectMissingFiles(full);
        context.finish();
    } catch (...) {
        // The context is already destroyed here, and with it the lookup thread has ended, so
        // nothing is yielded after the finish.
        stream.finish(std::current_exception());
    }
}

}  // namespace

// Collects the whole stream into one result. The work captures a copy of the scanner, so the task
// does not depend on this object staying alive.
QCoro::Task<ScanResult> ArchiveScanner::scanAsync(ScanRequest request) const {
    // Named, not built inside co_await (see Platform/Coroutines.h).
    auto work = [scanner = *this, request = std::move(request)]() mutable {
        ScanResult result;
        ScanStream stream;
        scanner.scan(stream, std::move(request));
        try {
            while (auto element = stream.next()) {
                // Progress marks and files both carry totals; the last element read decides the
                // result.
                result.filesTraversed = element->filesTraversed;
                result.bytesTraversed = element->bytesTraversed;
                if (element->isIndexable) result.files.push_back(std::move(*element));
            }
        } catch (const ScanIncomplete& incomplete) {
            // Skipped folders do not fail the scan here: the files found so far are returned with
            // the count. Other errors, including ScanCancelled, pass on to the caller.
            result.skippedFolders = incomplete.skippedFolders;
            result.skippedSample = incomplete.sample;
        }
        return result;
    };
    // The loop blocks while it waits for elements, so it runs on the pool for blocking work and
    // not on the caller's thread.
    return runOnPool(Pool::blocking, work);
}

// Returns after starting the worker. The scanner is copied, but the stream is used by reference
// and must stay alive until the worker is done.
void ArchiveScanner::scan(ScanStream& stream, ScanRequest request) const {
    ArchiveScanner copy = *this;
    stream.startWorker([copy = std::move(copy), &stream, request = std::move(request)]() mutable {
        // The caller's cancel and the consumer's terminate both stop the walk
        // and wake whatever it waits for.
        CancellationSource stop(request.cancellation);
        auto link = stream.token().onCancel([&stop] { stop.cancel(); });
        // Everything in the walk that waits does so on this token, so either kind of stop wakes
        // it.
        request.cancellation = stop.token();
        runWalk(copy, stream, std::move(request));
        // Removes the callback while `stop`, which it refers to, still exists.
        link.reset();
    });
}

// Two rules: an excluded path covers itself and everything below it, an ignored name matches a
// component at any depth. Excluding "a/b" covers "a/b/c" but not "a/bc". The comparison is by
// exact bytes, so case matters.
bool ArchiveScanner::isExcluded(std::string_view relativePath,
                                const std::set<std::string>& ignoredDirectoryNames,
                                const std::set<std::string>& excludedRelativePaths) {
    for (const auto& excluded : excludedRelativePaths) {
        if (relativePath == excluded) return true;
        if (relativePath.size() > excluded.size() && relativePath.substr(0, excluded.size()) == excluded &&
            relativePath[excluded.size()] == '/')
            return true;
    }
    if (relativePath.empty()) return false;
    std::size_t start = 0;
    while (start <= relativePath.size()) {
        const std::size_t slash = relativePath.find('/', start);
        const auto piece = relativePath.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        // Empty pieces are passed over because callers may ask about stored paths before checking
        // that they are clean.
        if (!piece.empty() && ignoredDirectoryNames.count(std::string(piece))) return true;
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return false;
}

// Builds a text that differs whenever the configuration differs. Each member is preceded by its
// byte length, so separators inside names cannot confuse it: one member "a|b" gives "3:a|b", two
// members give "1:a|1:b".
std::string ArchiveScanner::configurationFingerprint(const ScanConfiguration& configuration) {
    auto list = [](const std::set<std::string>& members) {
        std::vector<std::pair<std::string, const std::string*>> sorted;
        for (const auto& member : members)
            sorted.emplace_back(
                QString::fromStdString(member).normalized(QString::NormalizationForm_C).toStdString(),
                &member);
        // Ordered by the composed Unicode form, while the original bytes are written out. Members
        // with equal forms keep the set's own order, so the text is repeatable.
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        std::string text;
        for (std::size_t i = 0; i < sorted.size(); ++i) {
            if (i) text += '|';
            text += std::to_string(sorted[i].second->size());
            text += ':';
            text += *sorted[i].second;
        }
        return text;
    };
    // Any edit to this layout changes the fingerprint of every configuration, so earlier ones no
    // longer match.
    return "lossless-v2;extensions[" + list(configuration.allowedExtensions) + "];ignored[" +
           list(configuration.ignoredDirectoryNames) + "];excluded[" +
           list(configuration.excludedRelativePaths) + "]";
}

// Goes to the real file system even if a scanner was given another one. Any stat error gives no
// identity, without saying why.
std::optional<FileIdentity> ArchiveScanner::fileIdentity(const std::string& path) {
    WalkStat values;
    if (WalkFileSystem::posix()->stat(path, values) != 0) return std::nullopt;
    return FileIdentity{std::int64_t(values.device), values.inode};
}

ArchiveScanner::FolderTime ArchiveScanner::folderModificationTime(WalkFileSystem& fileSystem,
                                                                  const std::string& root,
                                                                  const std::string& relative) {
    WalkStat values;
    const int error = fileSystem.folderStat(root, relative, values);
    if (error == 0) {
        // Something other than a folder now has this name, so the folder itself counts as gone.
        if (values.isDirectory) return values.modificationTime;
        return Missing{};
    }
    // A link standing where a folder was is not walked, so the folder is gone.
    if (error == ENOENT || error == ENOTDIR || error == ELOOP) return Missing{};
    // Denied access or a read error does not show that the folder is gone. Callers treat it as
    // skipped, which keeps its files from being declared missing.
    return Unreadable{};
}

}  // namespace pax
