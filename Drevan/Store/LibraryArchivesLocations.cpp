// Adding a drive or folder as an archive, and linking a parent folder over the
// archives inside it.

#include "Database/AppDatabase.h"
#include "Platform/Coroutines.h"
#include "Platform/ErrorText.h"
#include "Platform/Logging.h"
#include "Previews/PreviewStore.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/LibraryArchives.h"
#include "Store/PanelPresenter.h"

#include <QStringList>

#include <array>
#include <filesystem>

namespace pax {

namespace {

// Turns a chosen folder into an archive record and starts indexing it, after helpers have judged
// whether the place is too broad or overlaps an archive already there. Paths are compared in
// standardized form together with the volume identity. Adding inserts one record. Linking also
// merges the records and previews of archives below the folder into the new one before indexing
// begins. Both hold the isMutatingArchives flag throughout, so one such change runs at a time.
constexpr std::array<const char*, 26> tooBroadPaths = {
    "/",      "/Users", "/Volumes", "/System", "/Library", "/Applications", "/private", "/opt",  "/usr",
    "/bin",   "/sbin",  "/etc",     "/var",    "/tmp",     "/cores",        "/Network", "/home", "/root",
    "/media", "/run",   "/mnt",     "/boot",   "/dev",     "/proc",         "/sys",     "/srv"};

// Every piece of the path, empty ones dropped.
std::vector<std::string> pieces(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The loop admits start equal to the size, which a trailing slash produces; the piece found
    // there is empty and dropped. "/Users/anna/" gives "Users" and "anna".
    while (start <= path.size()) {
        const auto slash = path.find('/', start);
        const auto end = slash == std::string::npos ? path.size() : slash;
        if (end > start) parts.push_back(path.substr(start, end - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return parts;
}

// An unknown volume on either side counts as a match, which leaves the decision to the paths. Only
// two known, different identities keep archives apart.
bool volumesMatch(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return !a || !b || *a == *b;
}

}  // namespace

// Works on the text alone, so links are not resolved and the path need not exist.
// "/Volumes/A/../B/" becomes "/Volumes/B", and "/" keeps its slash. Prefix tests below rely on
// there being no slash at the end.
std::string LibraryArchives::standardizedPath(const std::string& path) {
    if (path.empty()) return path;
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
    return normal;
}

// Gives no location when there is no presenter to show the panel.
ScopedTask<std::optional<std::string>> LibraryArchives::chooseLocation() {
    assertMainThread();
    if (!links_.panelPresenter.get()) co_return std::nullopt;
    PanelPresenter::FolderRequest request{
        QStringLiteral("Add"),
        QStringLiteral("Choose a drive or folder to index. Paxellon only reads it; your "
                       "originals are never modified.")};
    co_return co_await links_.panelPresenter.get()->chooseFolder(request);
}

// An empty result means the location is accepted; otherwise it carries the text for the user.
std::optional<QString> LibraryArchives::refuseTooBroadLocation(const std::string& location) {
    const std::string path = standardizedPath(location);
    const auto parts = pieces(path);
    // Two pieces under Users or home are a whole home folder: "/Users/anna" is refused, while
    // "/Users/anna/Pictures" has three and passes.
    const bool home = parts.size() == 2 && (parts[0] == "Users" || parts[0] == "home");
    // The list is matched exactly, so "/Volumes" is refused but "/Volumes/Photos" is not.
    const bool systemRoot = std::any_of(tooBroadPaths.begin(), tooBroadPaths.end(),
                                        [&](const char* broad) { return path == broad; });
    if (!home && !systemRoot) return std::nullopt;
    return QStringLiteral(
               "That's too broad to index. Choose a specific drive or a photos folder rather than your "
               "whole ") +
           (home ? QStringLiteral("home folder") : QStringLiteral("computer")) + QStringLiteral(".");
}

LibraryStore::ArchiveOverlap LibraryArchives::checkOverlap(const std::string& location) const {
    return checkOverlap(location, SecurityScopedBookmarkStore::volumeIdentity(location).uuid);
}

// Takes the volume from the caller, so the comparison itself needs no lookup of the location. The
// first overlapping archive in list order is reported, even if others overlap as well.
LibraryStore::ArchiveOverlap LibraryArchives::checkOverlap(const std::string& location,
                                                           const std::optional<std::string>& volume) const {
    assertMainThread();
    const std::string chosen = standardizedPath(location);
    for (const auto& archive : links_.archives.get()) {
        if (!archive.lastResolvedPath) continue;
        if (!volumesMatch(volume, archive.volumeUUID)) continue;
        const std::string existing = standardizedPath(*archive.lastResolvedPath);
        if (existing == chosen) return {ArchiveOverlap::Kind::same, archive};
        // The added slash keeps "/Volumes/Photos2" from counting as inside "/Volumes/Photos". The
        // root needs its own test, because adding a slash to it would give "//".
        if (existing.starts_with(chosen + "/") || (chosen == "/" && existing.size() > 1))
            return {ArchiveOverlap::Kind::containsExisting, archive};
        if (chosen.starts_with(existing + "/") || (existing == "/" && chosen.size() > 1))
            return {ArchiveOverlap::Kind::insideExisting, archive};
    }
    return {};
}

// Unlike the overlap check, this gathers every match, skips the Photos library and leaves out an
// archive at exactly the same path.
ArchiveList LibraryArchives::archivesInside(const std::string& location) const {
    assertMainThread();
    const auto volume = SecurityScopedBookmarkStore::volumeIdentity(location).uuid;
    const std::string chosen = standardizedPath(location);
    ArchiveList inside;
    for (const auto& archive : links_.archives.get()) {
        if (archive.kind == ArchiveKind::photosLibrary || !archive.lastResolvedPath) continue;
        if (!volumesMatch(volume, archive.volumeUUID)) continue;
        if (standardizedPath(*archive.lastResolvedPath).starts_with(chosen + "/")) inside.push_back(archive);
    }
    return inside;
}

// Reports a failure through the library phase and returns nothing, so callers need only stop. They
// must have checked that a database is there, since it is used here without a test.
ScopedTask<std::optional<Archive>> LibraryArchives::insertLocation(std::string location, QString name,
                                                                   std::vector<std::string> excludedPaths) {
    Blob bookmark;
    try {
        bookmark = SecurityScopedBookmarkStore::makeBookmark(location);
    } catch (const std::exception& error) {
        links_.phase.set(
            LibraryPhase::failed(QStringLiteral("Couldn't add that location.\n") + userText(error)));
        co_return std::nullopt;
    }
    const auto identity = SecurityScopedBookmarkStore::volumeIdentity(location);
    QString trimmed = name.trimmed();
    std::string finalName = trimmed.toStdString();
    // The name falls back from the typed text to the volume's name, then to the last folder. The
    // path is standardized first because a trailing slash would make filename() empty.
    if (finalName.empty())
        finalName = identity.name ? *identity.name
                                  : std::filesystem::path(standardizedPath(location)).filename().string();
    Archive record;
    record.name = finalName;
    record.rootBookmark = bookmark;
    record.volumeUUID = identity.uuid;
    record.volumeName = identity.name;
    record.lastResolvedPath = location;
    record.previewStorage = PreviewStorageLocation::internalSSD;
    record.kind = ArchiveKind::fileSystem;
    record.excludedPaths = std::move(excludedPaths);
    record.createdAt = now();
    record.updatedAt = record.createdAt;
    const auto database = db();
    try {
        auto inserted = co_await database->insertArchiveAsync(record);
        co_return inserted;
    } catch (const std::exception& error) {
        links_.phase.set(
            LibraryPhase::failed(QStringLiteral("Couldn't add that location.\n") + userText(error)));
    }
    co_return std::nullopt;
}

ScopedTask<> LibraryArchives::addLocation(std::string location, QString name,
                                          std::vector<std::string> excludedPaths) {
    assertMainThread();
    // The test and the set have no suspension between them, so a second call on the main thread
    // can't slip in. A call that finds the flag set returns without doing anything.
    if (links_.isMutatingArchives.get()) co_return;
    links_.isMutatingArchives.set(true);
    const auto database = db();
    const auto previews = context_.previewStore.get();
    if (database && previews) {
        auto inserted = co_await insertLocation(location, name, std::move(excludedPaths));
        if (inserted) links_.startIndexing(*inserted, database, previews, false, std::nullopt);
    }
    links_.isMutatingArchives.set(false);
}

ScopedTask<> LibraryArchives::linkLocation(std::string location, QString name) {
    assertMainThread();
    if (links_.isMutatingArchives.get()) co_return;
    links_.isMutatingArchives.set(true);
    context_.busyMessage.set(QStringLiteral("Linking ") + name + QStringLiteral("…"));
    const auto database = db();
    const auto previews = context_.previewStore.get();
    // Each way out from here on has to call this, or the flag would stay set and block later
    // changes, and the busy message would remain.
    const auto end = [&] {
        links_.isMutatingArchives.set(false);
        context_.busyMessage.set(std::nullopt);
    };
    if (!database || !previews) {
        end();
        co_return;
    }
    // This is a copy, so the loop below is unaffected when the shared list changes while a merge
    // is awaited.
    const ArchiveList inside = archivesInside(location);
    const auto inserted = co_await insertLocation(location, name, {});
    if (!inserted || !inserted->id) {
        end();
        co_return;
    }
    const std::int64_t target = *inserted->id;
    const std::string root = standardizedPath(location);
    for (const auto& archive : inside) {
        if (!archive.id || !archive.lastResolvedPath) continue;
        const std::string existing = standardizedPath(*archive.lastResolvedPath);
        if (!existing.starts_with(root + "/")) continue;
        // The prefix is the old archive's place below the new root: "/Volumes/Photos/2019/Trip"
        // under "/Volumes/Photos" gives "2019/Trip".
        const std::string prefix = existing.substr(root == "/" ? 1 : root.size() + 1);
        const std::int64_t source = *archive.id;
        bool merged = false;
        // A failed merge is logged and that archive stays separate, while the loop goes on with
        // the next.
        try {
            co_await database->mergeArchiveAsync(source, target, prefix);
            merged = true;
        } catch (const std::exception& error) {
            qCWarning(lcStore) << "merging an archive into the linked one failed:" << error.what();
        }
        // The previews move only with their records; an archive that stays keeps its own.
        if (!merged) continue;
        try {
            co_await previews->moveArchiveAsync(target, source);
        } catch (const std::exception& error) {
            qCWarning(lcStore) << "moving previews to the linked archive failed:" << error.what();
        }
    }
    try {
        // A failure here does not stop the linking; the reload and the indexing still follow.
        co_await database->refreshArchiveTotalsAsync(target);
    } catch (const std::exception&) {
    }
    co_await reloadArchives();
    co_await discardSearchIndexAfterArchiveChange();
    // Indexing starts last, after the merges, the reload and the discarding of the search index,
    // so it does not run alongside them.
    links_.startIndexing(*inserted, database, previews, false, std::nullopt);
    end();
}

ScopedTask<> LibraryArchives::discardSearchIndexAfterArchiveChange() {
    assertMainThread();
    // After every index change already queued.
    co_await links_.enqueueEmbeddingIndexMutation(links_.discardSearchIndex);
}

}  // namespace pax
