#pragma once

// The pictures of the remote grid's tiles, as an image provider the tiles'
// Images ask with `cache: false`, so the session loader's budget is the only
// image memory:
//   image://remote-preview/<host id>/<photo id>[/<revision>]
//     the preview the host's source holds in memory, read on the main
//     thread; an empty image when it holds none (the tile shows its
//     placeholder then). A cancelled request never hands over an image.

#include <QQuickAsyncImageProvider>
#include <QString>

#include <cstdint>
#include <optional>
#include <utility>

class QQmlEngine;

namespace pax {

class TilePreviewSource;

class RemotePreviewProvider final : public QQuickAsyncImageProvider {
public:
    QQuickImageResponse* requestImageResponse(const QString& id, const QSize& requestedSize) override;

    // Sources by host id, main thread only; a source leaves when destroyed,
    // and a later one for the same host takes its place.
    static void add(TilePreviewSource* source);
    static TilePreviewSource* sourceFor(const QString& hostID);
    // "<host id>/<photo id>[/<revision>]" to the host id and photo id.
    static std::optional<std::pair<QString, std::int64_t>> parse(const QString& id);
};

void installRemotePreviewProvider(QQmlEngine& engine);

}  // namespace pax
