/*
 * Keeps one tile's registration with its preview source in step with the photo, the source and
 * whether the tile is on screen, and builds the address its picture is loaded from. Setters call
 * show() or hide(), which use the tile's one owner id, and the source answers through its signals.
 * Those signals and changes of photo or source raise a revision that is part of the address, so
 * the view sees a new URL and loads again.
 */
#include "RemoteBrowser/RemoteTilePreview.h"

#include "Platform/MainThread.h"

namespace pax {

RemoteTilePreview::RemoteTilePreview(QObject* parent) : QObject(parent) {}

RemoteTilePreview::~RemoteTilePreview() {
    // A tile that goes while shown leaves no window behind.
    if (onScreen_) hide();
}

void RemoteTilePreview::setSource(TilePreviewSource* source) {
    assertMainThread("RemoteTilePreview");
    if (source == source_) return;
    if (source_) {
        // Must run while source_ still points to the old source, since hide() withdraws the window
        // from whatever source_ holds.
        if (onScreen_) hide();
        disconnect(source_, nullptr, this, nullptr);
    }
    source_ = source;
    if (source_) {
        connect(source_, &TilePreviewSource::imagesChanged, this, &RemoteTilePreview::imagesChanged);
        connect(source_, &TilePreviewSource::missingChanged, this, &RemoteTilePreview::missingChanged);
    }
    absent_ = !hasPreview();
    ++revision_;
    if (onScreen_) show();
    Q_EMIT sourceChanged();
    Q_EMIT pictureChanged();
}

void RemoteTilePreview::setPhotoID(std::int64_t id) {
    assertMainThread("RemoteTilePreview");
    if (id == photoID_) return;
    photoID_ = id;
    // Taken anew before show(), so that an imagesChanged arriving from then on is compared with
    // this photo and not the previous one.
    absent_ = !hasPreview();
    ++revision_;
    // The tile now shows another photo: the new id replaces the old one in its window.
    if (onScreen_) show();
    Q_EMIT photoChanged();
    Q_EMIT pictureChanged();
}

void RemoteTilePreview::setIsVideo(bool value) {
    assertMainThread("RemoteTilePreview");
    if (value == isVideo_) return;
    isVideo_ = value;
    Q_EMIT photoChanged();
}

void RemoteTilePreview::setIsPending(bool value) {
    assertMainThread("RemoteTilePreview");
    if (value == isPending_) return;
    isPending_ = value;
    // A photo the host finished processing is asked for again.
    if (onScreen_) show();
    Q_EMIT photoChanged();
}

void RemoteTilePreview::setOnScreen(bool value) {
    assertMainThread("RemoteTilePreview");
    if (value == onScreen_) return;
    onScreen_ = value;
    if (onScreen_)
        show();
    else
        hide();
    Q_EMIT onScreenChanged();
}

// source_ is a QPointer and turns null when the source is destroyed; a negative id means no photo
// is set.
bool RemoteTilePreview::hasPreview() const {
    return source_ && photoID_ >= 0 && source_->hasImage(photoID_);
}

bool RemoteTilePreview::showsSymbol() const {
    return source_ && photoID_ >= 0 && !hasPreview() && source_->isMissing(photoID_);
}

QUrl RemoteTilePreview::imageSource() const {
    if (!hasPreview()) return {};
    return imageURL(source_->hostID(), photoID_, revision_);
}

QUrl RemoteTilePreview::imageURL(const QString& hostID, std::int64_t photoID, int revision) {
    // Encoding keeps a slash in the host id from adding a path segment: "mac/1", photo 42,
    // revision 3 ends in "mac%2F1/42/3". The single arg() call matters, as chained calls could
    // take the "%2" of an encoded id for a placeholder.
    return QUrl(QStringLiteral("image://%1/%2/%3/%4")
                    .arg(QString::fromUtf8(providerName), QString::fromUtf8(QUrl::toPercentEncoding(hostID)),
                         QString::number(photoID), QString::number(revision)));
}

void RemoteTilePreview::show() {
    if (!source_ || photoID_ < 0) return;
    window_.ids = {photoID_};
    source_->setVisibleIDs(window_.ids, window_.owner);
    source_->request(photoID_, isPending_);
}

void RemoteTilePreview::hide() {
    // Cleared even without a source, so imagesChanged() no longer counts the photo as shown and
    // does not request it.
    window_.ids.clear();
    if (source_) source_->withdraw(window_.owner);
}

void RemoteTilePreview::imagesChanged(const QList<qint64>& ids) {
    if (photoID_ < 0 || !ids.contains(photoID_)) return;
    const bool absent = !hasPreview();
    if (absent != absent_) {
        absent_ = absent;
        // Evicted while still shown: asked for again. An arrival asks nothing.
        if (absent && window_.contains(photoID_)) show();
    }
    // Raised even when presence did not change, because the image itself may have been replaced
    // under the same id.
    ++revision_;
    Q_EMIT pictureChanged();
}

void RemoteTilePreview::missingChanged(const QList<qint64>& ids) {
    // Only showsSymbol can change here, so the revision and the address stay as they are.
    if (photoID_ >= 0 && ids.contains(photoID_)) Q_EMIT pictureChanged();
}

}  // namespace pax
