#pragma once

// The picture inside one tile of a remote library's grid: the host's preview
// of the photo from the session's preview loader, or a dark placeholder
// (with a "film" or "photo" symbol once the host said it has none). The tile
// also tells the loader what is on screen: while shown it registers its own
// one-photo window, and withdraws it when it leaves the screen. On screen is
// decided by the view: a cell built ahead of the scroll or parked in the
// grid's pool is not on screen. Main thread only.

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUrl>
#include <QUuid>

#include <cstdint>
#include <set>

namespace pax {

// What a tile reads of and asks of a host's preview loader.
class TilePreviewSource : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The session's loader provides the tiles' previews.")

public:
    using QObject::QObject;

    // Names the source in the tiles' image addresses.
    virtual QString hostID() const = 0;
    virtual bool hasImage(std::int64_t id) const = 0;
    // The host delivered no usable preview for the photo.
    virtual bool isMissing(std::int64_t id) const = 0;
    // Null when the preview is not in memory.
    virtual QImage image(std::int64_t id) const = 0;
    // Replaces what the window of `owner` shows.
    virtual void setVisibleIDs(const std::set<std::int64_t>& ids, const QUuid& owner) = 0;
    virtual void request(std::int64_t id, bool pendingOnHost) = 0;
    // Forgets the window of `owner` (no entry is no error), puts what is
    // still visible first and trims memory to the budget.
    virtual void withdraw(const QUuid& owner) = 0;

Q_SIGNALS:
    void imagesChanged(const QList<qint64>& ids);
    void missingChanged(const QList<qint64>& ids);
};

// The tile's registration: a fresh owner per tile, kept for the tile's life.
struct TilePreviewWindow {
    QUuid owner = QUuid::createUuid();
    std::set<std::int64_t> ids;
    bool contains(std::int64_t id) const { return ids.count(id) != 0; }
};

class RemoteTilePreview : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(pax::TilePreviewSource* source READ source WRITE setSource NOTIFY sourceChanged)
    Q_PROPERTY(double photoID READ photoIDValue WRITE setPhotoIDValue NOTIFY photoChanged)
    Q_PROPERTY(bool isVideo READ isVideo WRITE setIsVideo NOTIFY photoChanged)
    Q_PROPERTY(bool isPending READ isPending WRITE setIsPending NOTIFY photoChanged)
    // Set by the view: the tile is visible within the grid's viewport. (A
    // QML binding to a name like "onScreen" reads as a signal handler.)
    Q_PROPERTY(bool isOnScreen READ onScreen WRITE setOnScreen NOTIFY onScreenChanged)
    Q_PROPERTY(bool hasPreview READ hasPreview NOTIFY pictureChanged)
    Q_PROPERTY(bool showsSymbol READ showsSymbol NOTIFY pictureChanged)
    Q_PROPERTY(QString symbol READ symbol NOTIFY photoChanged)
    Q_PROPERTY(QUrl imageSource READ imageSource NOTIFY pictureChanged)

public:
    static constexpr const char* providerName = "remote-preview";

    explicit RemoteTilePreview(QObject* parent = nullptr);

    // image://remote-preview/<host id>/<photo id>/<revision>: the preview of
    // the photo that `hostID`'s source holds; a new revision makes the URL new.
    static QUrl imageURL(const QString& hostID, std::int64_t photoID, int revision);
    ~RemoteTilePreview() override;

    TilePreviewSource* source() const { return source_; }
    void setSource(TilePreviewSource* source);
    std::int64_t photoID() const { return photoID_; }
    void setPhotoID(std::int64_t id);
    double photoIDValue() const { return double(photoID_); }
    void setPhotoIDValue(double id) { setPhotoID(std::int64_t(id)); }
    bool isVideo() const { return isVideo_; }
    void setIsVideo(bool value);
    bool isPending() const { return isPending_; }
    void setIsPending(bool value);
    bool onScreen() const { return onScreen_; }
    void setOnScreen(bool value);

    bool hasPreview() const;
    bool showsSymbol() const;
    QString symbol() const { return isVideo_ ? QStringLiteral("film") : QStringLiteral("photo"); }
    // image://remote-preview/<host id>/<photo id>/<revision>; empty without a preview.
    QUrl imageSource() const;
    const TilePreviewWindow& window() const { return window_; }

Q_SIGNALS:
    void sourceChanged();
    void photoChanged();
    void onScreenChanged();
    void pictureChanged();

private:
    void show();
    void hide();
    void imagesChanged(const QList<qint64>& ids);
    void missingChanged(const QList<qint64>& ids);

    QPointer<TilePreviewSource> source_;
    std::int64_t photoID_ = -1;
    bool isVideo_ = false;
    bool isPending_ = false;
    bool onScreen_ = false;
    TilePreviewWindow window_;
    // The last absence seen, to tell an eviction from an arrival.
    bool absent_ = true;
    int revision_ = 0;
};

}  // namespace pax
