/*
 * Plays the host's preview store for grid tiles, with images and missing ids kept in memory. Calls
 * from tiles are recorded and load nothing; a picture appears when the test calls arrive, which
 * updates the map and then signals. Each owner has one current window of visible ids, while
 * separate lists keep the history of calls.
 */
#pragma once

// A host's previews as the grid's tiles meet them: images the test puts in
// or evicts, ids the host has no preview for, and every call a tile makes.

#include "RemoteBrowser/RemoteTilePreview.h"

#include <QColor>
#include <QImage>

#include <map>
#include <utility>
#include <vector>

namespace pax::testing {

class FakeTilePreviews final : public TilePreviewSource {
public:
    QString hostID() const override { return host; }
    bool hasImage(std::int64_t id) const override { return images.count(id) != 0; }
    bool isMissing(std::int64_t id) const override { return missing.count(id) != 0; }
    QImage image(std::int64_t id) const override {
        const auto found = images.find(id);
        // An absent id gives a null image, whether it was evicted or has not arrived.
        return found == images.end() ? QImage() : found->second;
    }
    void setVisibleIDs(const std::set<std::int64_t>& ids, const QUuid& owner) override {
        // A new set replaces the owner's former window, while the list beside it keeps each call
        // in order.
        windows[owner] = ids;
        shown.emplace_back(owner, ids);
    }
    void request(std::int64_t id, bool pendingOnHost) override { requests.emplace_back(id, pendingOnHost); }
    void withdraw(const QUuid& owner) override {
        // The owner's ids leave the union at once, but its earlier entries in the history stay.
        windows.erase(owner);
        withdrawn.push_back(owner);
    }

    // The union of what every window shows.
    std::set<std::int64_t> visibleIDs() const {
        // Ids shown by several windows count once: windows of 1, 2 and 2, 3 give 1, 2, 3.
        std::set<std::int64_t> all;
        for (const auto& [owner, ids] : windows) all.insert(ids.begin(), ids.end());
        return all;
    }
    void arrive(std::int64_t id, QColor colour = QColor(200, 120, 40)) {
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(colour);
        // Stored before the signal, so a tile that reads the image in its slot gets the new one.
        images[id] = picture;
        Q_EMIT imagesChanged({id});
    }
    void evict(std::int64_t id) {
        // The id is not marked missing, so a tile can tell an evicted preview from one the host
        // does not have.
        images.erase(id);
        Q_EMIT imagesChanged({id});
    }
    void markMissing(std::int64_t id) {
        missing.insert(id);
        Q_EMIT missingChanged({id});
    }

    QString host = QStringLiteral("host-1");
    std::map<std::int64_t, QImage> images;
    std::set<std::int64_t> missing;
    std::map<QUuid, std::set<std::int64_t>> windows;
    std::vector<std::pair<QUuid, std::set<std::int64_t>>> shown;
    std::vector<std::pair<std::int64_t, bool>> requests;
    std::vector<QUuid> withdrawn;
};

}  // namespace pax::testing
