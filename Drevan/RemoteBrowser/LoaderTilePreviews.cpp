/*
 * Passes the tiles' questions and requests on to a PreviewLoader, and the loader's change signals
 * back to the tiles. No pictures or ids are stored here, so answers reflect the loader at the
 * moment of asking.
 */
#include "RemoteBrowser/LoaderTilePreviews.h"

#include "Platform/MainThread.h"

#include "RemoteBrowser/RemotePreviewProvider.h"

#include "RemoteClient/HostSession.h"
#include "RemoteClient/PreviewLoader.h"

namespace pax {

LoaderTilePreviews* LoaderTilePreviews::of(PreviewLoader& loader) {
    // The loader's own children serve as the record of what was made, so no separate map has to be
    // kept in step with loaders that go away.
    if (auto* made = loader.findChild<LoaderTilePreviews*>(QString(), Qt::FindDirectChildrenOnly))
        return made;
    auto* made = new LoaderTilePreviews(loader);
    // Reached only on creation, so later calls for the same loader don't register it again.
    RemotePreviewProvider::add(made);
    return made;
}

// Being the loader's child is what lets of() find this object and what ends its life. Children are
// deleted in the base QObject destructor, when the loader's own part is already gone, so a
// destructor here must not use loader_.
LoaderTilePreviews::LoaderTilePreviews(PreviewLoader& loader) : TilePreviewSource(&loader), loader_(loader) {
    connect(&loader_, &PreviewLoader::imagesChanged, this, &TilePreviewSource::imagesChanged);
    connect(&loader_, &PreviewLoader::missingChanged, this, &TilePreviewSource::missingChanged);
}

QString LoaderTilePreviews::hostID() const {
    return QString::fromStdString(loader_.hostID());
}

bool LoaderTilePreviews::hasImage(std::int64_t id) const {
    return loader_.images().contains(id);
}

bool LoaderTilePreviews::isMissing(std::int64_t id) const {
    return loader_.missing().count(id) != 0;
}

QImage LoaderTilePreviews::image(std::int64_t id) const {
    return loader_.image(id);
}

void LoaderTilePreviews::setVisibleIDs(const std::set<std::int64_t>& ids, const QUuid& owner) {
    assertMainThread("LoaderTilePreviews");
    loader_.setVisibleIDs(ids, owner);
}

void LoaderTilePreviews::request(std::int64_t id, bool pendingOnHost) {
    loader_.request(id, pendingOnHost);
}

void LoaderTilePreviews::withdraw(const QUuid& owner) {
    // Forgets the window, then puts what is still visible first and trims.
    loader_.clearVisibleIDs(owner);
}

TilePreviewSource* tilePreviewsOf(HostSession& session) {
    return LoaderTilePreviews::of(session.previews());
}

}  // namespace pax
