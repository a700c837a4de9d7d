#pragma once

// The frames strip of the remote viewer: one cell per frame of the shown
// stack or video, the shown one marked, a time badge on video frames. A cell
// registers its id in the strip's preview window while it is on screen (not
// merely built ahead by the list) and asks the loader for its preview; off
// screen it leaves the window. When a registered cell's preview is evicted,
// it is asked for again. Main thread.

#include "PaxellonKit/Core/PhotoMessages.h"

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QString>
#include <QVariantList>

#include <cstdint>
#include <functional>
#include <set>
#include <vector>

namespace pax {

class RemoteFramesStripModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    // For views without a viewer: a list of maps with "id", optional
    // "videoTimeSeconds" and "isPending".
    Q_PROPERTY(QVariantList frames READ frameList WRITE setFrameList NOTIFY framesChanged)
    // Ids travel through QML as numbers (exact to 2^53).
    Q_PROPERTY(double shownId READ shownIdNumber WRITE setShownIdNumber NOTIFY shownIdChanged)
    Q_PROPERTY(int count READ count NOTIFY framesChanged)

public:
    enum Role { IdRole = Qt::UserRole + 1, TimeBadgeRole, ShownRole, HasPreviewRole, PreviewRevisionRole };

    // How the strip reaches its preview window and the session's loader.
    struct Hooks {
        // The strip window's ids changed: pass them, with its owner, to the loader.
        std::function<void(const std::set<std::int64_t>& ids)> setVisibleIDs;
        // Ask the loader for one preview; `pending` when the host still makes it.
        std::function<void(std::int64_t id, bool pending)> request;
        // The loader holds this id's preview.
        std::function<bool(std::int64_t id)> hasPreview;
    };

    explicit RemoteFramesStripModel(QObject* parent = nullptr);

    void setHooks(Hooks hooks);
    void setFrames(std::vector<PhotoDTO> frames);
    const std::vector<PhotoDTO>& frames() const { return frames_; }
    QVariantList frameList() const;
    void setFrameList(const QVariantList& frames);
    qint64 shownId() const { return shownID_; }
    void setShownId(qint64 id);
    double shownIdNumber() const { return static_cast<double>(shownID_); }
    void setShownIdNumber(double id) { setShownId(static_cast<qint64>(id)); }
    int count() const { return static_cast<int>(frames_.size()); }
    // The ids the strip window holds: the cells on screen.
    const std::set<std::int64_t>& windowIDs() const { return windowIDs_; }
    bool windowContains(qint64 id) const { return windowIDs_.contains(id); }

    // A cell came on screen / went off screen.
    Q_INVOKABLE void cellAppeared(double id) { cellAppeared(static_cast<qint64>(id)); }
    Q_INVOKABLE void cellDisappeared(double id) { cellDisappeared(static_cast<qint64>(id)); }
    void cellAppeared(qint64 id);
    void cellDisappeared(qint64 id);
    // The loader's previews changed for these ids (or for all, when empty).
    void previewsChanged(const std::set<std::int64_t>& ids = {});
    Q_INVOKABLE void previewsChangedForAll() { previewsChanged(); }
    // A cell was clicked: it becomes the shown frame.
    Q_INVOKABLE void choose(double id) { choose(static_cast<qint64>(id)); }
    void choose(qint64 id);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

Q_SIGNALS:
    void framesChanged();
    void shownIdChanged();
    // The viewer sets its frame to this one.
    void frameChosen(double id);

private:
    const PhotoDTO* find(std::int64_t id) const;
    void request(std::int64_t id);
    bool hasPreview(std::int64_t id) const;

    Hooks hooks_;
    std::vector<PhotoDTO> frames_;
    std::int64_t shownID_ = 0;
    std::set<std::int64_t> windowIDs_;
    // Ids whose preview the loader held when last looked at; losing it while
    // on screen asks again.
    std::set<std::int64_t> held_;
    std::vector<int> revisions_;
};

}  // namespace pax
