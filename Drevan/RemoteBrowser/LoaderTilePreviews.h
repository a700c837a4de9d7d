#pragma once

// The grid tiles' view of a session's preview loader: its images and missing
// ids, its visible windows, and its requests. One per loader, made on first
// use and kept for the loader's life; its host's tiles find their pictures
// through it in the remote preview provider. Main thread only.

#include "RemoteBrowser/RemoteTilePreview.h"

namespace pax {

class HostSession;
class PreviewLoader;

class LoaderTilePreviews final : public TilePreviewSource {
    Q_OBJECT

public:
    // The loader's tile previews, made (and registered with the provider) on first use.
    static LoaderTilePreviews* of(PreviewLoader& loader);

    QString hostID() const override;
    bool hasImage(std::int64_t id) const override;
    bool isMissing(std::int64_t id) const override;
    QImage image(std::int64_t id) const override;
    void setVisibleIDs(const std::set<std::int64_t>& ids, const QUuid& owner) override;
    void request(std::int64_t id, bool pendingOnHost) override;
    void withdraw(const QUuid& owner) override;

private:
    explicit LoaderTilePreviews(PreviewLoader& loader);

    PreviewLoader& loader_;
};

// The tiles' previews of the session's loader.
TilePreviewSource* tilePreviewsOf(HostSession& session);

}  // namespace pax
