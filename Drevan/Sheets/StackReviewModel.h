#pragma once

// The stack review sheet: a working copy of the stacks among the media being
// added to a collection, where each stack adds one chosen frame or all of
// them, the total on the confirm button, and the three answers to the
// presenter. The presenter's own list is never changed. Main thread only.

#include "Database/Photo.h"

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace pax {

class PreviewStore;

struct StackReviewItem {
    // The stack's key photo: the item the user selected.
    std::int64_t id = 0;
    std::vector<Photo> frames;
    std::int64_t chosenID = 0;
    bool addAll = false;

    // The presenter's start: the key photo chosen.
    static StackReviewItem forStack(std::int64_t keyPhotoID, std::vector<Photo> frames);
    // The file name of the key photo, else of the first frame.
    QString label() const;
};

class StackReviewModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The detail pane makes the review.")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(qint64 total READ total NOTIFY totalChanged)
    Q_PROPERTY(QString confirmTitle READ confirmTitle NOTIFY totalChanged)

public:
    enum Role { IDRole = Qt::UserRole + 1, HeadingRole, AddAllRole, FramesRole };

    StackReviewModel(QString collectionName, std::int64_t plainCount, std::vector<StackReviewItem> items,
                     std::shared_ptr<PreviewStore> previews, QObject* parent = nullptr);

    QString title() const;
    QString message() const;
    // Plain items, plus every frame of an all-frames stack or one of any other.
    std::int64_t total() const;
    QString confirmTitle() const;
    const std::vector<StackReviewItem>& items() const { return items_; }
    const std::shared_ptr<PreviewStore>& previewStore() const { return previews_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    Q_INVOKABLE void setAddAll(int row, bool all);
    // A click on a frame: that frame alone is chosen. A frame without an id does nothing.
    Q_INVOKABLE void choose(int row, int frame);
    Q_INVOKABLE void confirm();
    Q_INVOKABLE void keyPhotosOnly();
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void totalChanged();
    // Read items() for the edited list.
    void confirmed();
    void keyPhotosOnlyChosen();
    void cancelled();

private:
    void rowChanged(int row);

    QString collectionName_;
    std::int64_t plainCount_ = 0;
    std::vector<StackReviewItem> items_;
    std::shared_ptr<PreviewStore> previews_;
};

}  // namespace pax
