#pragma once

// The photos per folder of an archive as a paired device's folder browsing
// reads them: counted once per library, archive and library revision however
// many requests ask, the count shared by all of them, at most eight archives
// kept. A count that fails is forgotten (only its own revision's), so the next
// request counts again.
//
// Main thread only; the count itself is one read on the database's reader pool.
// Counts run in this object's task scope and end with it.

#include "Platform/TaskScope.h"

#include <QCoro/QCoroTask>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

namespace pax {

class AppDatabase;
class LibraryStore;
template <class T>
class Completion;

class RemoteFolderCounts {
public:
    using Counts = std::map<std::string, std::int64_t>;
    using Result = std::optional<Counts>;
    // Counts the complete, non-derived records of an archive by folder; throws on failure.
    using Read = std::function<QCoro::Task<Counts>(std::shared_ptr<AppDatabase>, std::int64_t archiveID)>;

    static constexpr std::size_t entryLimit = 8;

    // The one instance of the process.
    static RemoteFolderCounts& shared();

    explicit RemoteFolderCounts(Read read = {});
    ~RemoteFolderCounts();
    RemoteFolderCounts(const RemoteFolderCounts&) = delete;
    RemoteFolderCounts& operator=(const RemoteFolderCounts&) = delete;

    TaskScope& taskScope() const { return tasks_; }

    // Nothing when the library has no open database or the count failed.
    ScopedTask<Result> counts(LibraryStore& library, std::int64_t archiveID);

    std::size_t size() const { return entries_.size(); }
    // The revision the entry of this library and archive was counted at.
    std::optional<std::int64_t> revisionOf(LibraryStore& library, std::int64_t archiveID) const;

private:
    // A store's address alone could be reused by a later store; the open
    // database's identity tells libraries apart.
    struct Key {
        const void* library = nullptr;
        std::string database;
        std::int64_t archiveID = 0;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const;
    };
    struct Entry {
        std::int64_t revision = 0;
        std::shared_ptr<Completion<Result>> task;
    };
    static Key keyOf(LibraryStore& library, std::int64_t archiveID);
    ScopedTask<> count(std::shared_ptr<AppDatabase> database, std::int64_t archiveID,
                       std::shared_ptr<Completion<Result>> task);

    Read read_;
    std::unordered_map<Key, Entry, KeyHash> entries_;
    mutable TaskScope tasks_;
};

}  // namespace pax
