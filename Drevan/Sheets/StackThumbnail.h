#pragma once

#include "Platform/KeyedTask.h"

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QPointer>
#include <QQuickPaintedItem>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace pax {

class PreviewStore;
class StackReviewModel;

// One frame's stored preview, read and decoded off the main thread while the
// item exists (its load is keyed by the photo id and cancelled with the item)
// and drawn to fill the item, cropped. Nothing is drawn until a preview has
// decoded: any failure leaves what lies under the item.
class StackThumbnail : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    // The review whose preview store is read.
    Q_PROPERTY(QObject* review READ review WRITE setReview NOTIFY reviewChanged)
    // -1: no id, nothing to load.
    Q_PROPERTY(qint64 photoID READ photoID WRITE setPhotoID NOTIFY photoIDChanged)
    Q_PROPERTY(bool loaded READ loaded NOTIFY loadedChanged)

public:
    explicit StackThumbnail(QQuickItem* parent = nullptr);
    ~StackThumbnail() override;

    QObject* review() const;
    void setReview(QObject* review);
    qint64 photoID() const { return photoID_; }
    void setPhotoID(qint64 id);
    bool loaded() const { return !image_.isNull(); }
    QImage image() const { return image_; }

    void paint(QPainter* painter) override;

    // Stored preview bytes as an image: JPEG or AVIF within the decoders'
    // size limits; null for anything else.
    static QImage decodePreview(std::span<const std::uint8_t> bytes);

Q_SIGNALS:
    void reviewChanged();
    void photoIDChanged();
    void loadedChanged();

private:
    struct Key {
        std::shared_ptr<PreviewStore> previews;
        std::int64_t photoID = -1;
        bool operator==(const Key& other) const {
            return previews == other.previews && photoID == other.photoID;
        }
    };
    void reload();
    QCoro::Task<> load(Key key, CancellationToken token);

    QPointer<StackReviewModel> review_;
    qint64 photoID_ = -1;
    QImage image_;
    KeyedTask<Key> loader_;
};

}  // namespace pax
