#pragma once

// What the store's concerns share, and how a concern sees the observed
// properties it keeps current. Only the store's own sources include this:
// views, the agent service and the remote host reach the library through
// LibraryStore.h.
//
// The observed properties stay on LibraryStore, so that every view binds to
// one object by one rule and a property keeps its name and its NOTIFY signal.
// A concern holds its private state itself and is handed exactly the
// properties it reads or writes, never the whole store.

#include "Store/StoreRecords.h"
#include "Store/StoreServices.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

namespace pax {

class AppSettings;

namespace store {

// One observed property of the store: its current value, and the store's
// setter, which notifies (and runs the property's follow-up, where it has one).
// Only the property's writer is handed it; the others watch the property and
// ask the writer for a change.
template <class T>
class Observed {
public:
    Observed(const T& value, std::function<void(const T&)> set) : value_(&value), set_(std::move(set)) {}

    const T& get() const { return *value_; }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }
    void set(const T& value) const { set_(value); }

private:
    const T* value_;
    std::function<void(const T&)> set_;
};

// A property a concern reads but never writes.
template <class T>
class Watched {
public:
    explicit Watched(const T& value) : value_(&value) {}

    const T& get() const { return *value_; }
    const T& operator*() const { return *value_; }
    const T* operator->() const { return value_; }

private:
    const T* value_;
};

// The small context every concern gets: the store as the owner (the context
// object of calls queued to the main thread), the settings, the catalogue and
// the preview store, the archive list with its lookup, and the notices. Each
// concern starts its work through a task scope of its own, which the store
// cancels before any of its members goes. Archive folders are opened only through
// openArchiveFolder (Store/ArchiveOpener.h).
struct Context {
    QObject* owner = nullptr;
    AppSettings* settings = nullptr;
    std::function<void()> assertMainThread;
    Watched<std::shared_ptr<AppDatabase>> db;
    Watched<std::shared_ptr<PreviewStore>> previewStore;
    Watched<ArchiveList> archives;
    Watched<qint64> libraryRevision;
    // Moves the revision on, which the store alone writes: the views and the
    // revision's read caches follow.
    std::function<void()> moveLibraryRevision;
    std::function<const Archive*(std::int64_t)> archiveWithID;
    std::function<void(ActivityRecord::Kind, const QString&, const QString&)> recordActivity;
    Observed<OptionalText> noticeMessage;
    Observed<OptionalText> busyMessage;
};

}  // namespace store
}  // namespace pax
