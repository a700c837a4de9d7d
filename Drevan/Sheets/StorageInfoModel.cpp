/*
 * Supplies the label, value and caption rows of a storage sheet and runs the clearing of previews
 * behind it. setTarget starts a load that publishes the figures the store has now and then the
 * recomputed ones, both through setInfo. confirmClear runs a separate coroutine that can outlast
 * the model and compares target ids before it touches the figures. isClearing_ belongs to the
 * model and not to a target, so it stays set when the sheet moves to another target during a
 * clear.
 */
#include "Sheets/StorageInfoModel.h"

#include "Platform/ByteCount.h"
#include "Sheets/ActivityRows.h"
#include "Sources/ArchiveTree.h"
#include "Store/LibraryStore.h"

#include <QVariantMap>

namespace pax {

namespace {

QVariantMap row(const char* label, const QString& value, const char* caption = "") {
    return {{QStringLiteral("label"), QString::fromUtf8(label)},
            {QStringLiteral("value"), value},
            {QStringLiteral("caption"), QString::fromUtf8(caption)}};
}

}  // namespace

StorageInfoModel::StorageInfoModel(QObject* parent)
    : QObject(parent),
      loader_([this](Target target, CancellationToken token) { return load(target, token); }) {}

StorageInfoModel::~StorageInfoModel() = default;

QObject* StorageInfoModel::store() const {
    return store_.data();
}

void StorageInfoModel::setStore(QObject* object) {
    auto* store = qobject_cast<LibraryStore*>(object);
    if (store == store_.data()) return;
    store_ = store;
    Q_EMIT storeChanged();
    loader_.restart();
}

void StorageInfoModel::setTarget(std::int64_t archiveID, std::optional<std::string> folderPath,
                                 QString title) {
    // Targets compare by this id alone, so each request is a new key, even for the same archive
    // and folder. confirmClear relies on it to tell whether the sheet still shows the request it
    // started from.
    target_ = Target{QUuid::createUuid(), archiveID, std::move(folderPath)};
    title_ = singleLine(title);
    Q_EMIT targetChanged();
    loader_.setKey(*target_);
}

void StorageInfoModel::showTarget(qint64 archiveID, const QString& folderPath, const QString& title) {
    setTarget(archiveID,
              folderPath.isEmpty() ? std::nullopt : std::optional<std::string>(folderPath.toStdString()),
              title);
}

QString StorageInfoModel::symbol() const {
    return target_ && target_->folderPath ? QStringLiteral("folder.fill")
                                          : QStringLiteral("externaldrive.fill");
}

QString StorageInfoModel::bytesText(const std::optional<std::int64_t>& bytes) {
    return bytes ? formattedByteCount(*bytes) : QStringLiteral("Calculating…");
}

QVariantList StorageInfoModel::rows() const {
    if (!info_) return {};
    const StorageInfo& info = *info_;
    std::optional<std::int64_t> attributed;
    // The sum exists only when both parts are known; with one missing, the row reads
    // "Calculating…" instead of showing a partial figure as the total.
    if (info.previewsBytes && info.embeddingsBytes) attributed = *info.previewsBytes + *info.embeddingsBytes;
    QVariantList list{
        row("Photos", formattedCount(info.photoCount)),
        row("Videos", formattedCount(info.videoCount)),
        row("Originals", formattedByteCount(info.originalsBytes),
            "photos + videos in this source, never modified"),
        row("Previews", bytesText(info.previewsBytes)),
        row("Embeddings", bytesText(info.embeddingsBytes)),
        row("Attributed data", bytesText(attributed), "this source · previews + embeddings only")};
    // This figure spans all sources, so a folder's list leaves it out: six rows for a folder,
    // seven for a whole source.
    if (!(target_ && target_->folderPath))
        list.append(row("App disk usage", bytesText(info.appDataBytes),
                        "all sources · includes catalog + transcripts"));
    return list;
}

bool StorageInfoModel::clearEnabled() const {
    if (isClearing_) return false;
    // Only a known size of zero disables clearing. While the figures or the previews size are
    // absent, it stays enabled.
    return !(info_ && info_->previewsBytes && *info_->previewsBytes == 0);
}

void StorageInfoModel::setConfirmingClear(bool confirming) {
    if (confirming == isConfirmingClear_) return;
    isConfirmingClear_ = confirming;
    Q_EMIT clearingChanged();
}

QString StorageInfoModel::confirmTitle() const {
    return QStringLiteral("Clear previews for “") + title_ + QStringLiteral("”?");
}

void StorageInfoModel::requestClear() {
    if (clearEnabled()) setConfirmingClear(true);
}

void StorageInfoModel::setInfo(const StorageInfo& info) {
    // Taken before info_ changes, because clearEnabled depends on it but is announced by
    // clearingChanged, not infoChanged. If the previews size goes from absent to 0, the value
    // flips from true to false and the second signal is needed.
    const bool enabledBefore = clearEnabled();
    if (info_ == info) return;
    info_ = info;
    Q_EMIT infoChanged();
    if (enabledBefore != clearEnabled()) Q_EMIT clearingChanged();
}

QCoro::Task<> StorageInfoModel::load(Target target, CancellationToken token) {
    QPointer<LibraryStore> store = store_;
    if (!store) co_return;
    // This runs before the first suspension, so the sheet need not wait for the computation to
    // show figures.
    if (auto now = store->storageInfo(target.archiveID, target.folderPath)) setInfo(*now);
    StorageInfo computed = co_await store->refreshStorageInfo(target.archiveID, target.folderPath);
    // The token is cancelled before this model goes away.
    if (token.isCancelled()) co_return;
    setInfo(computed);
}

void StorageInfoModel::confirmClear() {
    // The question closes even when the checks below turn the request down.
    setConfirmingClear(false);
    if (!store_ || !target_ || isClearing_) return;
    isClearing_ = true;
    Q_EMIT clearingChanged();
    // Not tied to the sheet: a closed sheet still lets the store finish.
    [](QPointer<StorageInfoModel> self, QPointer<LibraryStore> store, Target target) -> QCoro::Task<> {
        // The pointers and the target are parameters, not captures: a coroutine copies its
        // parameters into its frame, while captures would die with the temporary lambda at the
        // first suspension.
        co_await store->clearPreviews(target.archiveID, target.folderPath);
        if (!store) co_return;
        // A sheet since moved on to another target keeps that target's figures.
        auto showsTarget = [&] { return self && self->target_ && self->target_->id == target.id; };
        // Shows the figures as they stand after the clear without waiting for the recomputation
        // below.
        if (showsTarget()) {
            if (auto now = store->storageInfo(target.archiveID, target.folderPath)) self->setInfo(*now);
        }
        // The recomputation runs even if the model is gone or shows another target; only the
        // update of the sheet depends on that.
        StorageInfo computed = co_await store->refreshStorageInfo(target.archiveID, target.folderPath);
        if (!self) co_return;
        if (showsTarget()) self->setInfo(computed);
        // Reset whatever target is now shown, since the flag blocks clearing for the whole model.
        self->isClearing_ = false;
        Q_EMIT self->clearingChanged();
    }(this, store_, *target_);
}

void StorageInfoModel::done() {
    Q_EMIT dismissRequested();
}

}  // namespace pax
