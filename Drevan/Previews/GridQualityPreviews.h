#pragma once

// Sharper images for the library grid's tiles, decoded from the originals at
// about the tile's pixel size: a registry of observable per-key entries that the
// tiles hold, and a byte-bounded least-recently-used store of the images filled
// in. Loads go one at a time through a single-flight queue. A stored image is
// never checked against the photo again: any change makes the grid build a new
// key. Thread-safe; `load` blocks, so call it off the main thread. Entries
// announce image changes with a signal (queued to receivers on other threads).

#include "Platform/Cancellation.h"
#include "Platform/Date.h"
#include "Previews/MemoryPressureSource.h"
#include "Previews/PreviewImage.h"
#include "Previews/PreviewWorkQueue.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace pax {

// One key's image as the tiles see it (GridQualityPreviews::Entry).
class GridQualityPreviewEntry : public QObject {
    Q_OBJECT
public:
    using Image = std::shared_ptr<const PreviewImage>;

    Image image() const;
    // Notifies only when the image object changes.
    void setImage(Image image);
Q_SIGNALS:
    void imageChanged();

private:
    friend class GridQualityPreviews;
    // Stores without notifying; true when the image object changed.
    bool assign(Image image);

    mutable std::mutex lock_;
    Image image_;
};

class GridQualityPreviews : public std::enable_shared_from_this<GridQualityPreviews> {
public:
    using Image = std::shared_ptr<const PreviewImage>;
    using LoadOperation = std::function<Image(CancellationToken)>;

    struct Key {
        std::int64_t photoID = -1;
        std::int64_t archiveID = 0;
        std::string path;
        Date updatedAt{};
        std::optional<Date> fileModifiedAt;
        std::int64_t maxPixel = 512;

        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& key) const noexcept;
    };

    using Entry = GridQualityPreviewEntry;

    // 512, 768 or 1024: the tile's pixel width rounded up to 256, within 512 to 1024.
    static std::int64_t maxPixelForTile(double tileWidthPoints, double displayScale);

    // A negative limit is stored as 0. The library keeps one of 67,108,864 bytes.
    static std::shared_ptr<GridQualityPreviews> create(
        std::int64_t byteLimit, MemoryPressureSource& source = MemoryPressureSource::shared());
    ~GridQualityPreviews();

    // The live entry of the key, or a new empty one.
    std::shared_ptr<Entry> entry(const Key& key);
    // Makes sure the key's entry gets an image if the operation gives one.
    void load(const Key& key, LoadOperation operation, CancellationToken cancel = {});
    // Empties every stored image (entries become empty and notify), abandons all
    // loads and starts a new generation.
    void removeAll();

    // For tests and diagnostics.
    std::int64_t retainedBytes();
    std::size_t storedCount();
    std::size_t slotCount();
    std::size_t waitingCallers(const Key& key) { return work_.waiterCount(key); }

private:
    explicit GridQualityPreviews(std::int64_t byteLimit);
    std::shared_ptr<Entry> entryLocked(const Key& key);
    using Changed = std::vector<std::shared_ptr<Entry>>;
    // Lock held; entries whose image changed are collected so that they notify
    // after the lock is released.
    void store(const Image& image, const Key& key, Changed& changed);
    void removeStored(const Key& key, Changed& changed);
    static void notify(const Changed& changed);

    std::mutex lock_;
    std::unordered_map<Key, std::shared_ptr<Entry>, KeyHash> entries_;
    std::unordered_map<Key, std::weak_ptr<Entry>, KeyHash> slots_;
    std::int64_t slotLookups_ = 0;
    std::int64_t retainedBytes_ = 0;
    const std::int64_t byteLimit_;
    std::unordered_map<Key, std::int64_t, KeyHash> costs_;
    std::unordered_map<Key, std::uint64_t, KeyHash> accessed_;
    std::uint64_t clock_ = 0;
    std::int64_t generation_ = 0;
    PreviewWorkQueue<Key, Image, KeyHash> work_{1};
    std::unique_ptr<TransientPreviewPressureObserver> pressure_;
};

}  // namespace pax
