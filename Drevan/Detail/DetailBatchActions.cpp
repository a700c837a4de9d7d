/*
 * Runs the batch commands of the detail pane on the current selection. The invokable methods check
 * whether a command is allowed and then start a coroutine, which awaits the selected photos, calls
 * the store and reports the outcome. Adding to a collection can stop halfway: if the selection
 * holds stacks, the task stores a review and ends, and the answer to that review starts the write
 * later. The object may be destroyed while a task is suspended, so each task keeps a QPointer to
 * it and tests that after an await before touching members.
 */
#include "Detail/DetailBatchActions.h"

#include "Browse/BrowsePager.h"
#include "Detail/DetailSelectionController.h"
#include "Platform/ErrorText.h"
#include "Sheets/CollectionPickerModel.h"
#include "Sources/ArchiveTree.h"
#include "Store/EditorHandOff.h"
#include "Store/FileManagerReveal.h"
#include "Store/LibraryStore.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

namespace pax {

QString addedNotice(std::int64_t added, std::int64_t requested, const QString& collectionName) {
    if (added == requested) return QStringLiteral("Added %1 to %2.").arg(added).arg(collectionName);
    return QStringLiteral("Added %1 to %2 (%3 were already in it).")
        .arg(added)
        .arg(collectionName)
        .arg(requested - added);
}

// Plain ids {1}, an add-all item with frames 5 and 6 and an item with chosen frame 9 give {1, 5,
// 6, 9}. Frames without an id are skipped, and repeated ids are kept.
std::vector<std::int64_t> reviewedIDs(const std::vector<std::int64_t>& plainIDs,
                                      const std::vector<StackReviewItem>& items) {
    auto ids = plainIDs;
    for (const auto& item : items) {
        if (!item.addAll) {
            ids.push_back(item.chosenID);
            continue;
        }
        for (const auto& frame : item.frames)
            if (frame.id) ids.push_back(*frame.id);
    }
    return ids;
}

DetailBatchActions::DetailBatchActions(LibraryStore& store, BrowsePager& pane,
                                       DetailSelectionController& selection, QObject* parent)
    : QObject(parent),
      cameraRawInstalled(
          [] { return EditorHandOff::isApplicationInstalled(EditorHandOff::defaultApplicationID); }),
      store_(store),
      pane_(pane),
      selection_(selection),
      picker_(new CollectionPickerModel(this)) {
    const auto notify = [this] { Q_EMIT changed(); };
    connect(&pane_, &BrowsePager::selectionChanged, this, notify);
    // The picker's title is built from the number of selected photos, so it has to follow the
    // selection as well as the collection list.
    connect(&pane_, &BrowsePager::selectionChanged, this, &DetailBatchActions::refreshPicker);
    connect(&pane_, &BrowsePager::scopeChanged, this, notify);
    connect(&store_, &LibraryStore::isOpeningCameraRawChanged, this, notify);
    connect(&store_, &LibraryStore::collectionsChanged, this, &DetailBatchActions::refreshPicker);
    // The picker closes before the add starts, because the add may put up the stack review next.
    connect(picker_, &CollectionPickerModel::picked, this, [this](qint64 id, const QString& name) {
        setShowBatchCollect(false);
        addSelectionToCollection(id, name);
    });
    // The picker is not closed here: createCollectionForSelection closes it once it has an id, so
    // a failed creation leaves it open.
    connect(picker_, &CollectionPickerModel::created, this,
            [this](const QString& name) { createCollectionForSelection(name); });
    // The connections above only cover later changes, so the title and rows are filled once by
    // hand.
    refreshPicker();
}

// Deletes the review model while this object's members still exist. Left to QObject's own child
// cleanup, it would go only after they are destroyed. Deleting null is harmless when no review is
// open.
DetailBatchActions::~DetailBatchActions() {
    delete reviewModel_.data();
}

bool DetailBatchActions::actionsEnabled() const {
    return !pane_.selectedIDs().empty();
}

bool DetailBatchActions::cameraRawEnabled() const {
    return actionsEnabled() && !store_.isOpeningCameraRaw();
}

bool DetailBatchActions::removeShown() const {
    return pane_.collection().has_value();
}

void DetailBatchActions::setShowBatchCollect(bool shown) {
    if (showBatchCollect_ == shown) return;
    showBatchCollect_ = shown;
    Q_EMIT changed();
}

void DetailBatchActions::setBatchShareURLs(const QStringList& urls) {
    if (batchShareURLs_ == urls) return;
    batchShareURLs_ = urls;
    Q_EMIT changed();
}

// Moves the waiting files into sharedFiles_ before clearing them, so that showInFileManager still
// knows them afterwards. A second call with nothing waiting returns an empty list and empties
// sharedFiles_ too.
QStringList DetailBatchActions::takeShareItems() {
    sharedFiles_ = batchShareURLs_;
    setBatchShareURLs({});
    return sharedFiles_;
}

void DetailBatchActions::copyFiles(const QStringList& paths) {
    QList<QUrl> urls;
    for (const auto& path : paths) urls << QUrl::fromLocalFile(path);
    // Leaves the clipboard's present content alone when there is nothing to copy.
    if (urls.isEmpty()) return;
    auto* data = new QMimeData;
    data->setUrls(urls);
    // The clipboard takes ownership of the mime data, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(data);
}

void DetailBatchActions::showInFileManager() {
    std::vector<std::string> paths;
    for (const auto& file : sharedFiles_) paths.push_back(file.toStdString());
    if (paths.empty()) return;
    // A set revealHook replaces the call to the file manager.
    if (store_.revealHook)
        store_.revealHook(paths);
    else
        FileManagerReveal().reveal(paths);
}

void DetailBatchActions::refreshPicker() {
    picker_->setTitle(CollectionPickerModel::titleForSelection(std::int64_t(pane_.selectedIDs().size())));
    picker_->setRows(CollectionPickerModel::rowsFor(store_.collections(), std::nullopt));
}

// Until this has run once, cameraRawShown_ is false and openInCameraRaw does nothing. An empty
// cameraRawInstalled counts as not installed.
void DetailBatchActions::barShown() {
    const bool installed = cameraRawInstalled && cameraRawInstalled();
    if (installed == cameraRawShown_) return;
    cameraRawShown_ = installed;
    Q_EMIT changed();
}

void DetailBatchActions::openCollectionPicker() {
    if (actionsEnabled()) setShowBatchCollect(true);
}

void DetailBatchActions::share() {
    if (actionsEnabled()) shareSelection();
}

void DetailBatchActions::download() {
    if (actionsEnabled()) downloadSelection();
}

void DetailBatchActions::openInCameraRaw() {
    if (cameraRawShown_ && cameraRawEnabled()) openSelectionInCameraRaw();
}

void DetailBatchActions::removeFromCollection() {
    if (actionsEnabled() && removeShown()) removeSelectionFromCollection();
}

// Sorts the selection into plain ids and stacks to review. With photo 1 outside any stack, photo 2
// in a stack of three and photo 3 a video frame, plain becomes {1, 3} and items holds one entry,
// for photo 2. The name is taken by value so that it outlives the suspensions.
QCoro::Task<> DetailBatchActions::addSelectionToCollection(std::int64_t collectionID, QString name) {
    QPointer<DetailBatchActions> self(this);
    const auto photos = co_await selection_.selectedPhotos();
    if (!self) co_return;
    std::vector<std::int64_t> plain;
    std::vector<StackReviewItem> items;
    // One stack read after another, in the order of the selection.
    for (const auto& photo : photos) {
        if (!photo.id) continue;
        // A photo with a video time is added as it is, even when it carries a stack id.
        if (!photo.videoTimeSeconds && photo.stackId) {
            auto frames = co_await store_.stackMembers(photo);
            if (!self) co_return;
            // A stack that reads back with fewer than two members leaves nothing to choose, so its
            // photo falls through to the plain ids.
            if (frames.size() > 1) {
                items.push_back(StackReviewItem::forStack(*photo.id, std::move(frames)));
                continue;
            }
        }
        plain.push_back(*photo.id);
    }
    // A single stack holds back the plain ids as well: nothing is written until the review is
    // answered.
    if (!items.empty()) {
        StackReviewState review;
        review.collectionID = collectionID;
        review.collectionName = name;
        review.plainIDs = std::move(plain);
        review.items = std::move(items);
        setStackReview(std::move(review));
        // Marks the end of this task, not of the add; the write that follows the review emits the
        // signal again.
        Q_EMIT actionFinished();
        co_return;
    }
    co_await addToCollectionAndReport(std::move(plain), collectionID, name);
}

// An exception ends in a notice, a missing id ends without one, and an id closes the picker and
// goes on to the add.
QCoro::Task<> DetailBatchActions::createCollectionForSelection(QString name) {
    QPointer<DetailBatchActions> self(this);
    std::optional<std::int64_t> id;
    try {
        id = co_await store_.createCollection(name);
    } catch (const std::exception& error) {
        // The picker stays open, and the window's notice says why nothing was made.
        if (!self) co_return;
        store_.setNoticeMessage(userText(error));
        Q_EMIT actionFinished();
        co_return;
    }
    if (!self) co_return;
    if (!id) {
        // The picker stays open; nothing is added.
        Q_EMIT actionFinished();
        co_return;
    }
    setShowBatchCollect(false);
    // The signal actionFinished comes from the awaited add, so it is not emitted again here.
    co_await addSelectionToCollection(*id, name);
}

QCoro::Task<> DetailBatchActions::addToCollectionAndReport(std::vector<std::int64_t> ids,
                                                           std::int64_t collectionID, QString name) {
    QPointer<DetailBatchActions> self(this);
    // Counted before the ids are moved into the store call, since the vector's content cannot be
    // relied on after that.
    const auto requested = std::int64_t(ids.size());
    QString notice;
    try {
        const auto added = co_await store_.addPhotosToCollection(std::move(ids), collectionID);
        notice = addedNotice(added, requested, name);
    } catch (const std::exception& error) {
        // A refused write says why; it never reads as "already in it".
        notice = userText(error);
    }
    if (!self) co_return;
    store_.setNoticeMessage(notice);
    Q_EMIT actionFinished();
}

QCoro::Task<> DetailBatchActions::removeSelectionFromCollection() {
    QPointer<DetailBatchActions> self(this);
    // The collection and the ids are copied before the await, so the removal and its notice refer
    // to what was shown at the press even if the pane has moved on since.
    const auto shown = pane_.collection();
    if (!shown) co_return;
    const std::vector<std::int64_t> ids(pane_.selectedIDs().begin(), pane_.selectedIDs().end());
    if (ids.empty()) co_return;
    std::int64_t removed = 0;
    std::optional<QString> refused;
    try {
        removed = co_await store_.removePhotosFromCollection(ids, shown->id);
    } catch (const std::exception& error) {
        // Only the text is kept here; the notice waits until the check below has shown that this
        // object still exists.
        refused = userText(error);
    }
    if (!self) co_return;
    if (refused) {
        // Nothing was removed, as the grid still shows: the notice says why
        // (as a refused Add to Collection does), and the selection stays for
        // another try once there is room.
        store_.setNoticeMessage(*refused);
        Q_EMIT actionFinished();
        co_return;
    }
    // Empties the selection but passes the armed state back unchanged.
    pane_.setSelection({}, std::nullopt, pane_.selectionArmed());
    store_.setNoticeMessage(QStringLiteral("Removed %1 from %2.")
                                .arg(formattedCount(removed), QString::fromStdString(shown->name)));
    Q_EMIT actionFinished();
}

QCoro::Task<> DetailBatchActions::shareSelection() {
    QPointer<DetailBatchActions> self(this);
    const auto photos = co_await selection_.selectedPhotos();
    if (!self || photos.empty()) co_return;
    const auto files = co_await store_.prepareSharedOriginals(photos);
    if (!self || files.empty()) co_return;
    QStringList urls;
    for (const auto& file : files) urls << QString::fromStdString(file);
    // The files must be in place before shareRequested, because its receiver fetches them through
    // takeShareItems.
    setBatchShareURLs(urls);
    Q_EMIT shareRequested();
    Q_EMIT actionFinished();
}

QCoro::Task<> DetailBatchActions::downloadSelection() {
    QPointer<DetailBatchActions> self(this);
    auto photos = co_await selection_.selectedPhotos();
    if (!self || photos.empty()) co_return;
    co_await store_.exportOriginals(std::move(photos));
    if (self) Q_EMIT actionFinished();
}

QCoro::Task<> DetailBatchActions::openSelectionInCameraRaw() {
    QPointer<DetailBatchActions> self(this);
    auto photos = co_await selection_.selectedPhotos();
    if (!self) co_return;
    co_await store_.openInCameraRaw(std::move(photos));
    if (self) Q_EMIT actionFinished();
}

// Replaces the pending review and its model together, or clears both when given nothing. The
// signal comes last, so listeners find the new pair already in place.
void DetailBatchActions::setStackReview(std::optional<StackReviewState> review) {
    // This can run inside a signal of that same model, as when confirmed leads here through
    // confirmReview, so deleting it at once would destroy the sender during its own emission.
    if (reviewModel_) reviewModel_->deleteLater();
    // The QPointer clears itself only when the deferred deletion happens, so it is reset by hand
    // to hide the old model now.
    reviewModel_ = nullptr;
    stackReview_ = std::move(review);
    if (stackReview_) {
        auto* model =
            new StackReviewModel(stackReview_->collectionName, std::int64_t(stackReview_->plainIDs.size()),
                                 stackReview_->items, store_.previewStore(), this);
        // The items are read from the model at the time of the answer, not from the copy in
        // stackReview_.
        connect(model, &StackReviewModel::confirmed, this, [this, model] { confirmReview(model->items()); });
        connect(model, &StackReviewModel::keyPhotosOnlyChosen, this, &DetailBatchActions::keyPhotosOnly);
        connect(model, &StackReviewModel::cancelled, this, &DetailBatchActions::cancelReview);
        reviewModel_ = model;
    }
    Q_EMIT stackReviewChanged();
}

void DetailBatchActions::confirmReview(std::vector<StackReviewItem> items) {
    if (!stackReview_) return;
    // Copied first, because the next line clears stackReview_. A second answer then finds no
    // review and returns, so one review starts at most one write.
    const auto review = *stackReview_;
    setStackReview(std::nullopt);
    addToCollectionAndReport(reviewedIDs(review.plainIDs, items), review.collectionID, review.collectionName);
}

void DetailBatchActions::keyPhotosOnly() {
    if (!stackReview_) return;
    const auto review = *stackReview_;
    setStackReview(std::nullopt);
    auto ids = review.plainIDs;
    // Takes item.id for each stack and ignores addAll and chosenID.
    for (const auto& item : review.items) ids.push_back(item.id);
    addToCollectionAndReport(std::move(ids), review.collectionID, review.collectionName);
}

// Drops the plain ids along with the stacks, so nothing from the selection is added.
void DetailBatchActions::cancelReview() {
    setStackReview(std::nullopt);
}

}  // namespace pax
