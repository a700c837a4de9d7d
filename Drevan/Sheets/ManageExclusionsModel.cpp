#include "Sheets/ManageExclusionsModel.h"

#include "Sheets/ActivityRows.h"
#include "Sources/ScopedAccess.h"
#include "Store/LibraryStore.h"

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
    const bool another = archive.id != archive_.id;
    archive_ = archive;
    Q_EMIT archiveChanged();
    // Prepared after it came on screen: the sheet starts over from this
    // archive, or it would weigh the edit against what it showed before.
    if (!shown_) return;
    if (another) releaseRoot();
    readSavedSet();
    openRoot();
}

void ManageExclusionsModel::showArchive(qint64 archiveID) {
    if (!store_) return;
    const auto& archives = store_->archives();
    const auto found = std::find_if(archives.begin(), archives.end(),
                                    [&](const Archive& archive) { return archive.id == archiveID; });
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
    for (const QString& path : paths) next.insert(path.toStdString());
    if (next == excluded_) return;
    excluded_ = std::move(next);
    Q_EMIT excludedChanged();
}

std::set<std::string> ManageExclusionsModel::newlyExcluded() const {
    const std::set<std::string> saved(archive_.excludedPaths.begin(), archive_.excludedPaths.end());
    std::set<std::string> added;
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
}

void ManageExclusionsModel::openRoot() {
    if (!archive_.id || !store_ || rootPath_) return;
    auto root = store_->archiveRootURL(*archive_.id);
    if (!root) return;
    auto access = std::make_unique<ScopedAccess>(*root);
    // Access that did not start is not ours to stop.
    if (access->didStartAccess()) access_ = std::move(access);
    rootPath_ = std::move(root);
    Q_EMIT rootChanged();
}

// The root is found again at the next showing: the folder may have moved or gone.
void ManageExclusionsModel::releaseRoot() {
    if (access_) {
        access_->stop();
        access_.reset();
    }
    if (!rootPath_) return;
    rootPath_.reset();
    Q_EMIT rootChanged();
}

void ManageExclusionsModel::save() {
    Q_EMIT saved(excluded());
}

void ManageExclusionsModel::cancel() {
    Q_EMIT cancelled();
}

}  // namespace pax
