/*
 * Offers a list of photo stacks to QML, one row per stack, and records whether one chosen frame or
 * the whole stack is to be added. Edits arrive through setAddAll and choose, which change the
 * entry in items_ and then call rowChanged, so the row's roles and the total on the button refresh
 * together. The answers confirm, keyPhotosOnly and cancel change nothing here and only emit
 * signals. Rows are fixed at construction, so the model needs no insert or remove notifications.
 */
#include "Sheets/StackReviewModel.h"

#include "Sheets/ActivityRows.h"
#include "Sources/ArchiveTree.h"

#include <QVariantMap>

namespace pax {

// The braces fill the struct in field order (id, frames, chosenID, addAll), so the order here must
// follow any reordering of the fields. The key photo's id goes in twice: id stays fixed, while
// chosenID is what choose changes.
StackReviewItem StackReviewItem::forStack(std::int64_t keyPhotoID, std::vector<Photo> frames) {
    return {keyPhotoID, std::move(frames), keyPhotoID, false};
}

QString StackReviewItem::label() const {
    // A frame's id is optional, and an empty optional never equals a number, so frames without an
    // id are passed over.
    for (const Photo& frame : frames)
        if (frame.id == id) return QString::fromStdString(frame.fileName);
    return frames.empty() ? QString() : QString::fromStdString(frames.front().fileName);
}

StackReviewModel::StackReviewModel(QString collectionName, std::int64_t plainCount,
                                   std::vector<StackReviewItem> items, std::shared_ptr<PreviewStore> previews,
                                   QObject* parent)
    : QAbstractListModel(parent),
      collectionName_(std::move(collectionName)),
      plainCount_(plainCount),
      items_(std::move(items)),
      previews_(std::move(previews)) {}

QString StackReviewModel::title() const {
    return QStringLiteral("Add to ") + singleLine(collectionName_);
}

QString StackReviewModel::message() const {
    if (items_.size() == 1)
        return QStringLiteral(
            "One of your selects is a burst stack. Pick the frame to add, or take every frame.");
    return QString::number(items_.size()) +
           QStringLiteral(
               " of your selects are burst stacks. Pick the frame to add from each, or take every frame.");
}

std::int64_t StackReviewModel::total() const {
    std::int64_t total = plainCount_;
    // A stack with addAll off counts as 1 however many frames it has. With 10 plain items, a
    // 5-frame stack with addAll on and a 7-frame stack with it off, the total is 10 + 5 + 1 = 16.
    for (const auto& item : items_) total += item.addAll ? std::int64_t(item.frames.size()) : 1;
    return total;
}

QString StackReviewModel::confirmTitle() const {
    return QStringLiteral("Add ") + formattedCount(total());
}

int StackReviewModel::rowCount(const QModelIndex& parent) const {
    // A flat list has no children, so a valid parent must report zero rows.
    return parent.isValid() ? 0 : int(items_.size());
}

QVariant StackReviewModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
    const StackReviewItem& item = items_[std::size_t(index.row())];
    switch (role) {
        case IDRole:
            return QVariant::fromValue<qint64>(item.id);
        case HeadingRole:
            return singleLine(item.label()) + QStringLiteral(" · ") + QString::number(item.frames.size()) +
                   QStringLiteral(" frames");
        case AddAllRole:
            return item.addAll;
        case FramesRole: {
            QVariantList frames;
            for (const Photo& frame : item.frames) {
                const bool key = frame.id && *frame.id == item.id;
                // With addAll on, every frame shows as chosen, even one without an id. chosenID is
                // left as it was, so turning addAll off brings back the earlier single choice.
                const bool chosen = item.addAll || (frame.id && *frame.id == item.chosenID);
                const QString name = singleLine(QString::fromStdString(frame.fileName));
                frames.append(QVariantMap{
                    {QStringLiteral("photoID"), QVariant::fromValue<qint64>(frame.id.value_or(-1))},
                    {QStringLiteral("isChosen"), chosen},
                    {QStringLiteral("isKeyPhoto"), key},
                    {QStringLiteral("accessibleName"), key ? name + QStringLiteral(", key photo") : name}});
            }
            return frames;
        }
        default:
            return {};
    }
}

QHash<int, QByteArray> StackReviewModel::roleNames() const {
    return {{IDRole, "stackID"}, {HeadingRole, "heading"}, {AddAllRole, "addAll"}, {FramesRole, "frames"}};
}

void StackReviewModel::rowChanged(int row) {
    // No role list is passed, which tells views that any role may have changed. That is needed
    // because addAll also alters isChosen inside the frames role.
    Q_EMIT dataChanged(index(row), index(row));
    Q_EMIT totalChanged();
}

void StackReviewModel::setAddAll(int row, bool all) {
    // The equality test stops a control that writes back the value it has just read from setting
    // off another round of signals.
    if (row < 0 || row >= rowCount() || items_[std::size_t(row)].addAll == all) return;
    items_[std::size_t(row)].addAll = all;
    rowChanged(row);
}

void StackReviewModel::choose(int row, int frame) {
    if (row < 0 || row >= rowCount()) return;
    StackReviewItem& item = items_[std::size_t(row)];
    if (frame < 0 || frame >= int(item.frames.size())) return;
    const auto& id = item.frames[std::size_t(frame)].id;
    if (!id) return;
    item.chosenID = *id;
    // The choice and this flag change together: with addAll still on, the new chosenID would have
    // no effect on the total or on the highlighted frames.
    item.addAll = false;
    rowChanged(row);
}

void StackReviewModel::confirm() {
    Q_EMIT confirmed();
}

void StackReviewModel::keyPhotosOnly() {
    Q_EMIT keyPhotosOnlyChosen();
}

void StackReviewModel::cancel() {
    Q_EMIT cancelled();
}

}  // namespace pax
