#pragma once

// Values the library store holds and the records its operations fill in. Plain
// values with field-wise equality; the store compares them before notifying.

#include "Database/Archive.h"
#include "Database/CollectionReads.h"
#include "Database/Photo.h"
#include "Embeddings/EmbeddingCoordinator.h"
#include "Platform/Cancellation.h"
#include "Platform/Completion.h"
#include "Platform/PauseGate.h"
#include "Previews/PreviewUpgradeCoordinator.h"
#include "Video/TranscriptionCoordinator.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pax {

using OptionalID = std::optional<std::int64_t>;
using OptionalText = std::optional<QString>;
using OptionalDate = std::optional<Date>;
using IDList = std::vector<std::int64_t>;
using IDSet = std::set<std::int64_t>;
using ArchiveList = std::vector<Archive>;
using CollectionList = std::vector<CollectionSummary>;
using TextList = std::vector<QString>;
using IDMap = std::map<std::int64_t, std::int64_t>;
using IDDateMap = std::map<std::int64_t, Date>;
using BookmarkMap = std::map<std::int64_t, std::string>;
using FolderCounts = std::map<std::int64_t, std::map<std::string, std::int64_t>>;

// What the root view shows.
struct LibraryPhase {
    enum class Kind { failed, launching, empty, library };
    Kind kind = Kind::launching;
    QString message;  // only for failed

    static LibraryPhase failed(QString message) { return {Kind::failed, std::move(message)}; }
    static LibraryPhase launching() { return {Kind::launching, {}}; }
    static LibraryPhase empty() { return {Kind::empty, {}}; }
    static LibraryPhase library() { return {Kind::library, {}}; }
    friend bool operator==(const LibraryPhase& a, const LibraryPhase& b) {
        return a.kind == b.kind && (a.kind != Kind::failed || a.message == b.message);
    }
};

// The handle of a task the store started: cancelled through it, compared by
// identity, and told when the task ends.
class StoreTaskState : public QObject {
    Q_OBJECT
public:
    StoreTaskState() = default;
    // Also cancelled as soon as `parent` is (the task's scope).
    explicit StoreTaskState(const CancellationToken& parent) : source_(parent) {}

    void cancel() { source_.cancel(); }
    bool isCancelled() const { return source_.isCancelled(); }
    CancellationToken token() const { return source_.token(); }
    bool isFinished() const { return ended_->isDone(); }
    void finish() {
        if (!ended_->setValue(Done{})) return;
        Q_EMIT finished();
    }
    // Returns once the task has ended, at once when it has; waiting never
    // cancels the task, a cancelled `token` ends the wait with CancelledError.
    auto ended(CancellationToken token = {}) const { return ended_->wait(std::move(token)); }
Q_SIGNALS:
    void finished();

private:
    CancellationSource source_;
    std::shared_ptr<Completion<Done>> ended_ = Completion<Done>::make();
};

class TaskHandle {
public:
    TaskHandle() : state_(std::make_shared<StoreTaskState>()) {}
    // A handle of work of a scope: cancelled with it (its owner going).
    explicit TaskHandle(const CancellationToken& scope) : state_(std::make_shared<StoreTaskState>(scope)) {}
    StoreTaskState& state() const { return *state_; }
    void cancel() const { state_->cancel(); }
    bool isCancelled() const { return state_->isCancelled(); }
    CancellationToken token() const { return state_->token(); }
    friend bool operator==(const TaskHandle& a, const TaskHandle& b) { return a.state_ == b.state_; }

private:
    std::shared_ptr<StoreTaskState> state_;
};
using OptionalTask = std::optional<TaskHandle>;

// EmbeddingProgress and TranscriptionProgress are the coordinators' own
// records: the store mirrors them value for value.

struct PhotosIndexProgress {
    std::int64_t done = 0;
    std::int64_t total = 0;
    friend bool operator==(const PhotosIndexProgress&, const PhotosIndexProgress&) = default;
};
using OptionalPhotosIndexProgress = std::optional<PhotosIndexProgress>;

// Pause and cancel flags shared with a running Photos library scan; the only
// store state touched off the main thread, always under `lock`.
// Shared by the store and a running Photos scan pass: the pass waits at the
// gate between batches and stops at the cancellation. Thread-safe.
class PhotosIndexControl {
public:
    void pause() { gate_->pause(); }
    void resume() { gate_->resume(); }
    void cancel() { cancellation_.cancel(); }
    bool isPaused() const { return gate_->isPaused(); }
    bool isCancelled() const { return cancellation_.isCancelled(); }
    std::shared_ptr<const PauseGate> gate() const { return gate_; }
    CancellationToken token() const { return cancellation_.token(); }

private:
    std::shared_ptr<PauseGate> gate_ = std::make_shared<PauseGate>();
    CancellationSource cancellation_;
};

struct ExportProgress {
    QString name;
    std::int64_t done = 0;
    std::int64_t total = 0;
    std::int64_t skipped = 0;
    friend bool operator==(const ExportProgress&, const ExportProgress&) = default;
};
using OptionalExportProgress = std::optional<ExportProgress>;

struct ActivityRecord {
    enum class Kind { success, failed, cancelled };
    QUuid id;
    Kind kind = Kind::success;
    QString title;
    QString subtitle;
    friend bool operator==(const ActivityRecord&, const ActivityRecord&) = default;
};
using ActivityList = std::vector<ActivityRecord>;

struct ExportSource {
    struct Status {
        enum class Kind { exporting, done, failed, pending };
        Kind kind = Kind::pending;
        std::int64_t first = 0;   // exporting: processed; done: copied
        std::int64_t second = 0;  // exporting: total; done: skipped
        QString message;          // failed

        static Status exporting(std::int64_t processed, std::int64_t total) {
            return {Kind::exporting, processed, total, {}};
        }
        static Status done(std::int64_t copied, std::int64_t skipped) {
            return {Kind::done, copied, skipped, {}};
        }
        static Status failed(QString message) { return {Kind::failed, 0, 0, std::move(message)}; }
        static Status pending() { return {}; }
        friend bool operator==(const Status&, const Status&) = default;
    };
    std::int64_t id = 0;
    QString name;
    bool isPhotosLibrary = false;
    std::vector<Photo> photos;
    Status status;
};

struct CollectionExportPlan {
    QUuid id;
    QString collectionName;
    std::string destRoot;
    std::vector<ExportSource> sources;
    std::int64_t exportedCount() const {
        std::int64_t count = 0;
        for (const auto& source : sources)
            if (source.status.kind == ExportSource::Status::Kind::done) ++count;
        return count;
    }
};
using OptionalCollectionExportPlan = std::optional<CollectionExportPlan>;

struct StorageInfo {
    std::int64_t photoCount = 0;
    std::int64_t videoCount = 0;
    std::int64_t originalsBytes = 0;
    std::optional<std::int64_t> previewsBytes;
    std::optional<std::int64_t> embeddingsBytes;
    std::optional<std::int64_t> appDataBytes;
    friend bool operator==(const StorageInfo&, const StorageInfo&) = default;
};
struct StorageInfoCacheKey {
    std::int64_t archiveID = 0;
    std::optional<std::string> folderPath;
    friend auto operator<=>(const StorageInfoCacheKey&, const StorageInfoCacheKey&) = default;
};
struct CachedStorageInfo {
    std::int64_t revision = 0;
    StorageInfo info;
    friend bool operator==(const CachedStorageInfo&, const CachedStorageInfo&) = default;
};
using StorageInfoCache = std::map<StorageInfoCacheKey, CachedStorageInfo>;

namespace store {
// The idle preview upgrade's state as its pass publishes it.
using PreviewUpgradeStatus = pax::PreviewUpgradeStatus;
}  // namespace store
using OptionalPreviewUpgradeStatus = std::optional<store::PreviewUpgradeStatus>;

struct KeywordVector {
    QString label;
    std::vector<float> vector;
    friend bool operator==(const KeywordVector&, const KeywordVector&) = default;
};
using OptionalKeywordVectors = std::optional<std::vector<KeywordVector>>;

// Last link of the serial chain of vector-index changes.
struct IndexMutationLink {
    QUuid id;
    TaskHandle task;
};
using OptionalIndexMutationLink = std::optional<IndexMutationLink>;

}  // namespace pax
