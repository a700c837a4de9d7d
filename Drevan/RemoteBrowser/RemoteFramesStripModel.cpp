/*
 * Keeps the strip's frames and answers the view's questions about them from three side records:
 * the ids on screen, the previews last seen as held, and a revision number per row. A cell coming
 * on screen puts its id in the window and asks for the preview through the hooks; the owner then
 * calls previewsChanged, which raises revisions so the cells read their images again. Frames
 * arrive either as photos or as QML maps, and both ways end in setFrames. The hooks belong in
 * place before frames are set, since setFrames asks them which previews are held.
 */
#include "RemoteBrowser/RemoteFramesStripModel.h"

#include "Platform/MainThread.h"

#include "Browse/GridTile.h"

namespace pax {

RemoteFramesStripModel::RemoteFramesStripModel(QObject* parent) : QAbstractListModel(parent) {}

void RemoteFramesStripModel::setHooks(Hooks hooks) {
    assertMainThread("RemoteFramesStripModel");
    hooks_ = std::move(hooks);
}

// An equal list returns early, so the view keeps its cells. Otherwise revisions start again at 0,
// one per frame, and held_ is filled afresh, all inside the reset so that a view reading the model
// afterwards finds the lists in step.
void RemoteFramesStripModel::setFrames(std::vector<PhotoDTO> frames) {
    assertMainThread("RemoteFramesStripModel");
    if (frames == frames_) return;
    beginResetModel();
    frames_ = std::move(frames);
    revisions_.assign(frames_.size(), 0);
    held_.clear();
    for (const PhotoDTO& frame : frames_)
        if (hasPreview(frame.id)) held_.insert(frame.id);
    endResetModel();
    Q_EMIT framesChanged();
}

QVariantList RemoteFramesStripModel::frameList() const {
    QVariantList list;
    for (const PhotoDTO& frame : frames_) {
        QVariantMap map{{QStringLiteral("id"), QVariant::fromValue<qint64>(frame.id)},
                        {QStringLiteral("isPending"), frame.isPending}};
        if (frame.videoTimeSeconds) map.insert(QStringLiteral("videoTimeSeconds"), *frame.videoTimeSeconds);
        list.append(map);
    }
    return list;
}

// A missing id reads as 0 and a missing isPending as false.
void RemoteFramesStripModel::setFrameList(const QVariantList& list) {
    assertMainThread("RemoteFramesStripModel");
    std::vector<PhotoDTO> frames;
    for (const QVariant& item : list) {
        const QVariantMap map = item.toMap();
        PhotoDTO frame;
        frame.id = map.value(QStringLiteral("id")).toLongLong();
        frame.isPending = map.value(QStringLiteral("isPending")).toBool();
        const QVariant time = map.value(QStringLiteral("videoTimeSeconds"));
        // Absent and null both leave the time unset, which is what makes a frame a still with an
        // empty badge.
        if (time.isValid() && !time.isNull()) frame.videoTimeSeconds = time.toDouble();
        frames.push_back(frame);
    }
    setFrames(std::move(frames));
}

void RemoteFramesStripModel::setShownId(qint64 id) {
    assertMainThread("RemoteFramesStripModel");
    if (shownID_ == id) return;
    shownID_ = id;
    Q_EMIT shownIdChanged();
    // The old and the new shown row both change, so the whole list is told, but for the one role.
    if (!frames_.empty()) Q_EMIT dataChanged(index(0), index(count() - 1), {ShownRole});
}

const PhotoDTO* RemoteFramesStripModel::find(std::int64_t id) const {
    for (const PhotoDTO& frame : frames_)
        if (frame.id == id) return &frame;
    return nullptr;
}

bool RemoteFramesStripModel::hasPreview(std::int64_t id) const {
    return hooks_.hasPreview && hooks_.hasPreview(id);
}

// The window is passed on before the preview is asked for, so the loader already knows the id as
// visible. An id that is no longer among the frames is asked for as not pending.
void RemoteFramesStripModel::request(std::int64_t id) {
    windowIDs_.insert(id);
    if (hooks_.setVisibleIDs) hooks_.setVisibleIDs(windowIDs_);
    const PhotoDTO* frame = find(id);
    if (hooks_.request) hooks_.request(id, frame != nullptr && frame->isPending);
}

void RemoteFramesStripModel::cellAppeared(qint64 id) {
    assertMainThread("RemoteFramesStripModel");
    if (find(id) == nullptr) return;
    request(id);
}

void RemoteFramesStripModel::cellDisappeared(qint64 id) {
    assertMainThread("RemoteFramesStripModel");
    // Tested against the window and not the frames, so a cell whose frame has left the list can
    // still take its id out.
    if (windowIDs_.erase(id) == 0) return;
    if (hooks_.setVisibleIDs) hooks_.setVisibleIDs(windowIDs_);
}

void RemoteFramesStripModel::previewsChanged(const std::set<std::int64_t>& ids) {
    for (std::size_t row = 0; row < frames_.size(); ++row) {
        const std::int64_t id = frames_[row].id;
        if (!ids.empty() && !ids.contains(id)) continue;
        const bool now = hasPreview(id);
        const bool before = held_.contains(id);
        if (now)
            held_.insert(id);
        else
            held_.erase(id);
        // Raised even when the preview was held before and still is, so a replaced image also
        // shows as a change. For example, a held id on screen that is evicted goes from revision 0
        // to 1 and is then requested again below.
        revisions_[row] += 1;
        const QModelIndex at = index(static_cast<int>(row));
        Q_EMIT dataChanged(at, at, {HasPreviewRole, PreviewRevisionRole});
        // Evicted while on screen: asked for again.
        if (before && !now && windowIDs_.contains(id)) request(id);
    }
}

void RemoteFramesStripModel::choose(qint64 id) {
    assertMainThread("RemoteFramesStripModel");
    if (find(id) == nullptr) return;
    // The shown id stays as it is here; it changes when setShownId is called.
    Q_EMIT frameChosen(static_cast<double>(id));
}

int RemoteFramesStripModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant RemoteFramesStripModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= count()) return {};
    const PhotoDTO& frame = frames_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case IdRole:
            return static_cast<double>(frame.id);
        case TimeBadgeRole:
            if (!frame.videoTimeSeconds) return QString();
            return formatDurationMinutesSeconds(*frame.videoTimeSeconds).value_or(QString());
        case ShownRole:
            return frame.id == shownID_;
        case HasPreviewRole:
            return hasPreview(frame.id);
        case PreviewRevisionRole:
            return revisions_[static_cast<std::size_t>(index.row())];
        default:
            return {};
    }
}

QHash<int, QByteArray> RemoteFramesStripModel::roleNames() const {
    return {{IdRole, "frameId"},
            {TimeBadgeRole, "timeBadge"},
            {ShownRole, "shown"},
            {HasPreviewRole, "hasPreview"},
            {PreviewRevisionRole, "previewRevision"}};
}

}  // namespace pax
