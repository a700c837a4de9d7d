#pragma once

// The batch actions of a selection: adding to a collection (through the
// collection picker and, for burst stacks, the stack review), creating a
// collection for it, Camera Raw, share, download and removal from the shown
// collection. Each action runs as its own main-thread task; none is stored or
// cancelled, so a second press runs a second time. Outcomes are reported in
// the store's notice.

#include "Database/Photo.h"
#include "Sheets/CollectionPickerModel.h"
#include "Sheets/StackReviewModel.h"

#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace pax {

class DetailSelectionController;
class BrowsePager;
class LibraryStore;

// One pending review of burst stacks before adding to a collection.
struct StackReviewState {
    QUuid id = QUuid::createUuid();
    std::int64_t collectionID = 0;
    QString collectionName;
    std::vector<std::int64_t> plainIDs;
    std::vector<StackReviewItem> items;
};

// "Added 2 to Trip." or "Added 2 to Trip (1 were already in it)."
QString addedNotice(std::int64_t added, std::int64_t requested, const QString& collectionName);
// The ids a confirmed review adds: the plain ids, then each item's frames or its chosen frame.
std::vector<std::int64_t> reviewedIDs(const std::vector<std::int64_t>& plainIDs,
                                      const std::vector<StackReviewItem>& items);

class DetailBatchActions final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The detail pane makes its batch actions.")
    Q_PROPERTY(bool actionsEnabled READ actionsEnabled NOTIFY changed)
    Q_PROPERTY(bool cameraRawShown READ cameraRawShown NOTIFY changed)
    Q_PROPERTY(bool cameraRawEnabled READ cameraRawEnabled NOTIFY changed)
    Q_PROPERTY(bool removeShown READ removeShown NOTIFY changed)
    Q_PROPERTY(bool showBatchCollect READ showBatchCollect WRITE setShowBatchCollect NOTIFY changed)
    Q_PROPERTY(QStringList batchShareURLs READ batchShareURLs WRITE setBatchShareURLs NOTIFY changed)
    Q_PROPERTY(pax::CollectionPickerModel* picker READ picker CONSTANT)
    Q_PROPERTY(pax::StackReviewModel* stackReview READ stackReviewModel NOTIFY stackReviewChanged)

public:
    DetailBatchActions(LibraryStore& store, BrowsePager& pane, DetailSelectionController& selection,
                       QObject* parent = nullptr);
    ~DetailBatchActions() override;

    // Whether the outside RAW editor is there; asked each time the bar is built.
    std::function<bool()> cameraRawInstalled;

    bool actionsEnabled() const;
    bool cameraRawShown() const { return cameraRawShown_; }
    bool cameraRawEnabled() const;
    bool removeShown() const;
    bool showBatchCollect() const { return showBatchCollect_; }
    void setShowBatchCollect(bool shown);
    QStringList batchShareURLs() const { return batchShareURLs_; }
    void setBatchShareURLs(const QStringList& urls);
    CollectionPickerModel* picker() const { return picker_; }
    const std::optional<StackReviewState>& stackReview() const { return stackReview_; }
    StackReviewModel* stackReviewModel() const { return reviewModel_; }

    // The bar is being built: the RAW editor is looked up again.
    Q_INVOKABLE void barShown();
    Q_INVOKABLE void openCollectionPicker();
    Q_INVOKABLE void share();
    Q_INVOKABLE void download();
    Q_INVOKABLE void openInCameraRaw();
    Q_INVOKABLE void removeFromCollection();
    // The share picker's side: the files waiting for it (taken once), copying
    // them and showing them in the file manager.
    Q_INVOKABLE QStringList takeShareItems();
    Q_INVOKABLE void copyFiles(const QStringList& paths);
    Q_INVOKABLE void showInFileManager();

    QCoro::Task<> addSelectionToCollection(std::int64_t collectionID, QString name);
    QCoro::Task<> createCollectionForSelection(QString name);
    QCoro::Task<> addToCollectionAndReport(std::vector<std::int64_t> ids, std::int64_t collectionID,
                                           QString name);
    QCoro::Task<> removeSelectionFromCollection();
    QCoro::Task<> shareSelection();
    QCoro::Task<> downloadSelection();
    QCoro::Task<> openSelectionInCameraRaw();

    // The review sheet's answers.
    void confirmReview(std::vector<StackReviewItem> items);
    void keyPhotosOnly();
    void cancelReview();

Q_SIGNALS:
    void changed();
    void stackReviewChanged();
    // Files wait for the share picker.
    void shareRequested();
    // An action's task has ended (tests and the view wait on it).
    void actionFinished();

private:
    void setStackReview(std::optional<StackReviewState> review);
    void refreshPicker();

    LibraryStore& store_;
    BrowsePager& pane_;
    DetailSelectionController& selection_;
    CollectionPickerModel* picker_ = nullptr;
    bool cameraRawShown_ = false;
    bool showBatchCollect_ = false;
    QStringList batchShareURLs_;
    QStringList sharedFiles_;
    std::optional<StackReviewState> stackReview_;
    QPointer<StackReviewModel> reviewModel_;
};

}  // namespace pax
