/*
 * Edits a working copy of one archive's excluded folders and holds access to its root while the
 * sheet is shown. Showing the sheet loads the saved set and starts openRoot, whose coroutine
 * answers later through rootChanged; disappear, which the destructor also runs, gives the access
 * back. The shared generation_ ties the two together, since raising it makes an answer still on
 * its way stale. Saving only emits the edited set, and archive_ stays as it was until setArchive
 * is called.
 */
#include "Sheets/ManageExclusionsModel.h"

#include "Sheets/ActivityRows.h"
#include "Sources/ScopedAccess.h"
#include "Store/ArchiveOpener.h"
#include "Store/LibraryStore.h"

#include <QCoro/QCoroTask>

#include <algorithm>

namespace pax {

ManageExclusionsModel::ManageExclusionsModel(QObject* parent) : QObject(parent) {}

ManageExclusionsModel::~ManageExclusionsModel() {
    disappear();
}

QObject* ManageExclusionsModel::store() const {
    return store_.data();
}

void ManageExclusionsModel::setStore(QObject* object) {
    auto* store = qobject_cast<LibraryStore*>(object);
    if (store == store_.data()) return;
    store_ = store;
    Q_EMIT storeChanged();
}

void ManageExclusionsModel::setArchive(const Archive& archive) {
    // Compared before the assignment below overwrites the old id.
    const bool another = archive.id != archive_.id;
    archive_ = archive;
    Q_EMIT archiveChanged();
    Q_EMIT warningChanged();
    // Prepared after it came on screen: the sheet starts over from this
    // archive, or it would weigh the edit against what it showed before.
    if (!shown_) return;
    // With the same id an open root is kept, and openRoot below returns at once; a drive that did
    // not respond is tried again. Unsaved edits are dropped in both cases by readSavedSet.
    if (another) releaseRoot();
    readSavedSet();
    openRoot();
}

void ManageExclusionsModel::showArchive(qint64 archiveID) {
    if (!store_) return;
    const auto& archives = store_->archives();
    const auto found = std::find_if(archives.begin(), archives.end(),
                                    [&](const Archive& archive) { return archive.id == archiveID; });
    // An id not in the store's list leaves the current archive in place.
    if (found != archives.end()) setArchive(*found);
}

QString ManageExclusionsModel::title() const {
    return QStringLiteral("Excluded folders — ") + singleLine(QString::fromStdString(archive_.name));
}

QStringList ManageExclusionsModel::excluded() const {
    QStringList list;
    for (const auto& path : excluded_) list << QString::fromStdString(path);
    return list;
}

void ManageExclusionsModel::setExcluded(const QStringList& paths) {
    std::set<std::string> next;
    // The set sorts and drops duplicates, so a list that differs only in order or repeats counts
    // as no change.
    for (const QString& path : paths) next.insert(path.toStdString());
    if (next == excluded_) return;
    excluded_ = std::move(next);
    Q_EMIT excludedChanged();
    Q_EMIT warningChanged();
}

std::set<std::string> ManageExclusionsModel::newlyExcluded() const {
    const std::set<std::string> saved(archive_.excludedPaths.begin(), archive_.excludedPaths.end());
    std::set<std::string> added;
    // set_difference needs both ranges sorted, hence the saved paths go into a set first. Saved
    // {A, B} against edited {B, C} gives {C}; un-skipping A raises no warning.
    std::set_difference(excluded_.begin(), excluded_.end(), saved.begin(), saved.end(),
                        std::inserter(added, added.end()));
    return added;
}

QString ManageExclusionsModel::saveTitle() const {
    return showsWarning() ? QStringLiteral("Save & Remove") : QStringLiteral("Save");
}

void ManageExclusionsModel::appear() {
    shown_ = true;
    readSavedSet();
    openRoot();
}

void ManageExclusionsModel::disappear() {
    shown_ = false;
    releaseRoot();
}

void ManageExclusionsModel::readSavedSet() {
    std::set<std::string> saved(archive_.excludedPaths.begin(), archive_.excludedPaths.end());
    if (saved == excluded_) return;
    excluded_ = std::move(saved);
    Q_EMIT excludedChanged();
    Q_EMIT warningChanged();
}

void ManageExclusionsModel::openRoot() {
    // Besides missing inputs, this turns away a call while the root is open or on its way, so
    // repeated calls start no second opening.
    if (!archive_.id || !store_ || rootPath_ || opening_ || !archive_.rootBookmark) return;
    opening_ = true;
    notResponding_ = false;
    Q_EMIT rootChanged();
    const int generation = ++*generation_;
    // The drive may have stopped answering: the store's opener resolves,
    // starts access and probes the root off the main thread, in bounded time.
    [](QPointer<ManageExclusionsModel> self, std::weak_ptr<int> current, int generation,
       Blob bookmark) -> QCoro::Task<> {
        // What is used after this wait came in as parameters, which the coroutine frame keeps;
        // captures would die with the temporary lambda object.
        const OpenedArchive opened = co_await openArchiveFolder(bookmark, false);
        const auto alive = current.lock();
        // The model may be gone, or the root released, since the wait began. If opening 1 is
        // released, the count becomes 2, and the late answer finds 2 instead of 1 and changes
        // nothing.
        if (!self || !alive || *alive != generation) co_return;
        self->opening_ = false;
        self->notResponding_ = opened.kind == OpenedArchive::Kind::notResponding;
        // A sheet that left the screen meanwhile keeps no access.
        if (opened.isOpen() && self->shown_) {
            self->access_ = opened.access;
            self->rootPath_ = opened.root;
        }
        // Sent for failures too, since isOpening has changed even when no root was gained.
        Q_EMIT self->rootChanged();
    }(QPointer<ManageExclusionsModel>(this), generation_, generation, *archive_.rootBookmark);
}

QString ManageExclusionsModel::openingText() const {
    if (notResponding_) return archiveNotRespondingMessage(QString::fromStdString(archive_.name));
    return QStringLiteral("Opening this drive…");
}

// The root is found again at the next showing: the folder may have moved or gone.
void ManageExclusionsModel::releaseRoot() {
    // A second call finds the fields already cleared and emits nothing, so disappear followed by
    // the destructor stops the access once.
    bool changed = false;
    if (opening_) {
        ++*generation_;  // the answer on its way is dropped
        opening_ = false;
        changed = true;
    }
    if (notResponding_) {
        notResponding_ = false;
        changed = true;
    }
    if (access_) {
        // Stopped explicitly, because reset only drops this share of the pointer and another
        // holder could keep the object alive.
        access_->stop();
        access_.reset();
    }
    if (rootPath_) {
        rootPath_.reset();
        changed = true;
    }
    if (changed) Q_EMIT rootChanged();
}

void ManageExclusionsModel::save() {
    // Hands over the full set in sorted order, not just the additions. The root stays open until
    // disappear.
    Q_EMIT saved(excluded());
}

void ManageExclusionsModel::cancel() {
    Q_EMIT cancelled();
}

}  // namespace pax
