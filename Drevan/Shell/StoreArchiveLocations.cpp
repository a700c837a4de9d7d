#include "Shell/StoreArchiveLocations.h"

#include "Platform/Logging.h"
#include "Sources/SecurityScopedBookmarkStore.h"
#include "Store/LibraryStore.h"
#include "Store/PanelPresenter.h"

#include <QDir>

#include <array>
#include <string_view>

namespace pax {

namespace {

std::string standardized(const std::string& path) {
    auto clean = QDir::cleanPath(QString::fromStdString(path)).toStdString();
    return clean.empty() ? std::string("/") : clean;
}

bool startsWithFolder(const std::string& path, const std::string& folder) {
    const auto prefix = folder == "/" ? folder : folder + "/";
    return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

StoreArchiveLocations::StoreArchiveLocations(LibraryStore& store, PanelPresenter& panels, QObject* parent)
    : ArchiveLocations(parent), store_(store), panels_(panels) {
    connect(&store_, &LibraryStore::isMutatingArchivesChanged, this,
            &ArchiveLocations::isMutatingArchivesChanged);
}

StoreArchiveLocations::~StoreArchiveLocations() = default;

bool StoreArchiveLocations::isMutatingArchives() const {
    return store_.isMutatingArchives();
}

QCoro::Task<std::optional<std::string>> StoreArchiveLocations::chooseLocation() {
    PanelPresenter::FolderRequest request{
        QStringLiteral("Add"),
        QStringLiteral(
            "Choose a drive or folder to index. Paxellon only reads it; your originals are never modified.")};
    co_return co_await panels_.chooseFolder(std::move(request));
}

std::optional<QString> StoreArchiveLocations::tooBroadReason(const std::string& path) {
    static constexpr std::array<std::string_view, 21> whole{
        "/",    "/home", "/media", "/mnt",  "/run", "/run/media", "/usr", "/etc", "/var",  "/tmp", "/opt",
        "/bin", "/sbin", "/lib",   "/boot", "/dev", "/proc",      "/sys", "/srv", "/root", "/snap"};
    const auto clean = standardized(path);
    const auto parts = QString::fromStdString(clean).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const bool home = parts.size() == 2 && parts[0] == QStringLiteral("home");
    bool broad = home;
    for (auto entry : whole) broad = broad || clean == entry;
    if (!broad) return std::nullopt;
    return QStringLiteral(
               "That's too broad to index. Choose a specific drive or a photos folder rather than your "
               "whole ") +
           (home ? QStringLiteral("home folder") : QStringLiteral("computer")) + QStringLiteral(".");
}

std::optional<QString> StoreArchiveLocations::refuseTooBroadLocation(const std::string& path) {
    return tooBroadReason(path);
}

ArchiveOverlap StoreArchiveLocations::overlapWith(const std::vector<Archive>& archives,
                                                  const std::string& path,
                                                  const std::optional<std::string>& volumeUUID) {
    const auto chosen = standardized(path);
    for (const auto& archive : archives) {
        if (!archive.lastResolvedPath) continue;
        if (volumeUUID && archive.volumeUUID && *volumeUUID != *archive.volumeUUID) continue;
        const auto existing = standardized(*archive.lastResolvedPath);
        if (existing == chosen) return {ArchiveOverlap::Kind::same, archive};
        if (startsWithFolder(existing, chosen)) return {ArchiveOverlap::Kind::containsExisting, archive};
        if (startsWithFolder(chosen, existing)) return {ArchiveOverlap::Kind::insideExisting, archive};
    }
    return {};
}

ArchiveOverlap StoreArchiveLocations::archiveOverlap(const std::string& path) {
    return overlapWith(store_.archives(), path, SecurityScopedBookmarkStore::volumeIdentity(path).uuid);
}

QCoro::Task<> StoreArchiveLocations::addLocation(std::string path, QString name,
                                                 std::vector<std::string> excluded) {
    qCWarning(lcShell).noquote() << "this build cannot add archives yet:" << QString::fromStdString(path)
                                 << name << excluded.size();
    co_return;
}

QCoro::Task<> StoreArchiveLocations::reindexUnder(std::string path, QString name) {
    qCWarning(lcShell).noquote() << "this build cannot re-root archives yet:" << QString::fromStdString(path)
                                 << name;
    co_return;
}

void StoreArchiveLocations::scanForNewFiles(const Archive& archive, bool) {
    qCWarning(lcShell).noquote() << "this build cannot rescan archives yet:"
                                 << QString::fromStdString(archive.name);
}

}  // namespace pax
