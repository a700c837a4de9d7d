/*
 * Shows one photo's stored preview as a cropped, item-filling picture. A change of review or
 * photoID leads to reload, which drops the current image and hands loader_ a new key; load then
 * reads and decodes on a pool thread and stores the result back on the item. paint draws whatever
 * image_ holds, and a null image means nothing is loaded yet.
 */
#include "Sheets/StackThumbnail.h"

#include "Platform/Coroutines.h"
#include "Platform/ThreadPools.h"
#include "Previews/PreviewAVIF.h"
#include "Previews/PreviewImage.h"
#include "Previews/PreviewJPEG.h"
#include "Previews/PreviewQImage.h"
#include "Previews/PreviewStore.h"
#include "Sheets/StackReviewModel.h"

#include <QPainter>

namespace pax {

StackThumbnail::StackThumbnail(QQuickItem* parent)
    : QQuickPaintedItem(parent),
      loader_([this](Key key, CancellationToken token) { return load(key, token); }) {}

// loader_ is the last member declared and so the first destroyed, while the members that load
// writes to still exist.
StackThumbnail::~StackThumbnail() = default;

QObject* StackThumbnail::review() const {
    return review_.data();
}

void StackThumbnail::setReview(QObject* review) {
    auto* model = qobject_cast<StackReviewModel*>(review);
    if (model == review_.data()) return;
    review_ = model;
    Q_EMIT reviewChanged();
    reload();
}

void StackThumbnail::setPhotoID(qint64 id) {
    if (id == photoID_) return;
    photoID_ = id;
    Q_EMIT photoIDChanged();
    reload();
}

void StackThumbnail::reload() {
    // The old picture goes before the new load starts, so the item never shows the previous photo
    // under a new id.
    if (!image_.isNull()) {
        image_ = QImage();
        Q_EMIT loadedChanged();
        update();
    }
    std::shared_ptr<PreviewStore> previews = review_ ? review_->previewStore() : nullptr;
    if (!previews || photoID_ < 0) {
        loader_.cancel();
        return;
    }
    // The key shares ownership of the store, which keeps it alive for a running read even if the
    // review is deleted.
    loader_.setKey(Key{std::move(previews), photoID_});
}

QImage StackThumbnail::decodePreview(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return {};
    const auto decoded =
        PreviewJPEG::looksLikeJPEG(bytes) ? PreviewJPEG::decode(bytes) : PreviewAVIF::decode(bytes);
    return decoded ? qImageFromPreview(*decoded) : QImage();
}

QCoro::Task<> StackThumbnail::load(Key key, CancellationToken token) {
    // The closure captures copies and not this, because it runs on a pool thread where the item
    // must not be touched.
    auto read = [previews = key.previews, id = key.photoID, token]() -> QImage {
        if (token.isCancelled()) return {};
        std::optional<Blob> bytes;
        try {
            bytes = previews->previewData(id);
        } catch (const std::exception&) {
            return {};
        }
        if (!bytes || token.isCancelled()) return {};
        return decodePreview(std::span<const std::uint8_t>(bytes->data(), bytes->size()));
    };
    QImage image = co_await runOnPool(Pool::imageDecode, read);
    // The token is cancelled before this item goes away.
    if (token.isCancelled() || image.isNull()) co_return;
    image_ = std::move(image);
    Q_EMIT loadedChanged();
    update();
}

void StackThumbnail::paint(QPainter* painter) {
    if (image_.isNull()) return;
    const QSizeF box = size();
    // Expanding covers the whole box and lets one side overflow. A 400×300 image in a 100×100 box
    // becomes about 133×100, placed at x ≈ -16.7, and the clip below cuts both sides evenly.
    const QSizeF scaled = QSizeF(image_.size()).scaled(box, Qt::KeepAspectRatioByExpanding);
    const QRectF target((box.width() - scaled.width()) / 2, (box.height() - scaled.height()) / 2,
                        scaled.width(), scaled.height());
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setClipRect(QRectF(QPointF(0, 0), box));
    painter->drawImage(target, image_);
}

}  // namespace pax
