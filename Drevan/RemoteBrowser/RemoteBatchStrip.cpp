/*
 * Presents a session's batch download as texts, flags and a progress value, and passes the user's
 * answers back to it. follow() ties the strip to a session, whose signals then feed setBatch() and
 * setHostName(). Those two, and the signals of the batch itself, end in one changed() signal,
 * after which a view reads the values again. The static functions hold the wording and the retry
 * rule and depend only on their arguments.
 */
#include "RemoteBrowser/RemoteBatchStrip.h"

#include "Platform/MainThread.h"

#include "RemoteClient/HostSession.h"

#include "Platform/ByteCount.h"

namespace pax {

namespace {

using Phase = BatchDownload::Phase::Case;
using ItemCase = BatchDownload::ItemState::Case;

// Waiting for the answer about cellular data counts as active, so no retry is offered meanwhile.
bool isActive(const BatchDownload& batch) {
    return batch.phase().is(Phase::askingCellular) || batch.phase().is(Phase::running);
}

std::string originals(std::int64_t saved) {
    return saved == 1 ? std::string("1 original") : std::to_string(saved) + " originals";
}

}  // namespace

RemoteBatchStrip::RemoteBatchStrip(QObject* parent) : QObject(parent) {}

RemoteBatchStrip::~RemoteBatchStrip() = default;

std::string RemoteBatchStrip::headline(const BatchDownload& batch, const std::string& hostName) {
    if (batch.phase().is(Phase::finished)) {
        const auto failed = batch.failedItems().size();
        if (failed == 0) return "Downloaded " + originals(batch.savedItems()) + " from " + hostName;
        // With five saved and two failed this reads "Downloaded 5 originals; 2 couldn't be"; the
        // host name appears only when nothing failed.
        return "Downloaded " + originals(batch.savedItems()) + "; " + std::to_string(failed) + " couldn't be";
    }
    if (batch.phase().is(Phase::cancelled)) return "Download cancelled";
    return batch.title();
}

std::string RemoteBatchStrip::detail(const BatchDownload& batch) {
    if (batch.phase().is(Phase::finished)) {
        const auto failed = batch.failedItems();
        // The first failure's message speaks for all of them; the headline gives their number.
        if (!failed.empty()) return failed.front().state.message;
        return formattedByteCount(batch.totalBytes()).toStdString();
    }
    if (batch.phase().is(Phase::cancelled))
        return std::to_string(batch.savedItems()) + " of " + std::to_string(batch.items().size()) +
               " saved. What arrived of the rest is kept, so Retry carries on.";
    return batch.statusText();
}

bool RemoteBatchStrip::offersRetry(const BatchDownload& batch) {
    if (isActive(batch)) return false;
    if (!batch.failedItems().empty()) return true;
    // A batch cancelled with three of five saved can be retried, but not one whose five were all
    // saved before the cancel. The cast makes both sides signed.
    return batch.phase().is(Phase::cancelled) && batch.savedItems() < std::int64_t(batch.items().size());
}

std::string RemoteBatchStrip::cellularQuestion(const BatchDownload& batch) {
    // Items already saved or failed are left out, to go with the remaining bytes named in the same
    // sentence.
    std::int64_t unfinished = 0;
    for (const auto& item : batch.items())
        if (item.state.is(ItemCase::waiting) || item.state.is(ItemCase::downloading) ||
            item.state.is(ItemCase::saving))
            ++unfinished;
    return std::to_string(unfinished) + " items come to " +
           formattedByteCount(batch.remainingBytes()).toStdString() + ".";
}

void RemoteBatchStrip::setBatch(std::shared_ptr<BatchDownload> batch) {
    assertMainThread("RemoteBatchStrip");
    // Setting the same batch again neither reconnects nor signals.
    if (batch == batch_) return;
    // An old batch may live on elsewhere; still connected, it would keep raising changed() for a
    // batch no longer shown.
    disconnect(items_);
    disconnect(phase_);
    disconnect(jobs_);
    batch_ = std::move(batch);
    if (batch_) {
        items_ = connect(batch_.get(), &BatchDownload::itemsChanged, this, &RemoteBatchStrip::changed);
        phase_ = connect(batch_.get(), &BatchDownload::phaseChanged, this, &RemoteBatchStrip::changed);
        // The bytes of the item under way come from its job.
        if (const auto& downloads = batch_->downloads())
            jobs_ = connect(downloads.get(), &DownloadManager::jobsChanged, this, &RemoteBatchStrip::changed);
    }
    // Sent for a null batch too, so a view learns that there is nothing left to show.
    Q_EMIT changed();
}

void RemoteBatchStrip::setHostName(std::string hostName) {
    assertMainThread("RemoteBatchStrip");
    if (hostName == hostName_) return;
    hostName_ = std::move(hostName);
    Q_EMIT changed();
}

void RemoteBatchStrip::follow(std::shared_ptr<HostSession> session) {
    // Removes all connections from the old session to this object. Those to its batch are separate
    // and are replaced by setBatch().
    if (session_) disconnect(session_.get(), nullptr, this, nullptr);
    session_ = std::move(session);
    if (!session_) {
        setBatch(nullptr);
        return;
    }
    HostSession* watched = session_.get();
    // The plain pointer is valid here because the session is the sender. A shared pointer in the
    // lambda would let the session's own connection keep it alive.
    connect(watched, &HostSession::batchDownloadChanged, this,
            [this, watched] { setBatch(watched->batchDownload()); });
    connect(watched, &HostSession::hostChanged, this, [this, watched] { setHostName(watched->hostName()); });
    // Held weakly so the stored callback doesn't extend the session's life; once the session is
    // gone, dismissing does nothing.
    std::weak_ptr<HostSession> weak = session_;
    onDismiss_ = [weak] {
        if (const auto session = weak.lock()) session->setBatchDownload(nullptr);
    };
    // Signals tell only of later changes, so the current values are read now. The name goes first,
    // so the new batch is not announced under the previous host's name.
    setHostName(watched->hostName());
    setBatch(watched->batchDownload());
}

QString RemoteBatchStrip::headlineText() const {
    return batch_ ? QString::fromStdString(headline(*batch_, hostName_)) : QString();
}

QString RemoteBatchStrip::detailText() const {
    return batch_ ? QString::fromStdString(detail(*batch_)) : QString();
}

bool RemoteBatchStrip::active() const {
    return batch_ && isActive(*batch_);
}

double RemoteBatchStrip::progress() const {
    return batch_ ? batch_->progress() : 0;
}

bool RemoteBatchStrip::retryShown() const {
    return batch_ && offersRetry(*batch_);
}

bool RemoteBatchStrip::askingCellular() const {
    return batch_ && batch_->phase().is(Phase::askingCellular);
}

QString RemoteBatchStrip::cellularMessage() const {
    return batch_ ? QString::fromStdString(cellularQuestion(*batch_)) : QString();
}

void RemoteBatchStrip::cancel() {
    assertMainThread("RemoteBatchStrip");
    if (batch_) batch_->cancel();
}

void RemoteBatchStrip::retry() {
    assertMainThread("RemoteBatchStrip");
    if (!batch_) return;
    // Held: a report may replace the session's batch.
    const std::shared_ptr<BatchDownload> batch = batch_;
    // A message that comes back is passed to report_ if one is set, and otherwise dropped.
    if (const auto message = batch->retry(); message && report_) report_(*message);
}

void RemoteBatchStrip::done() {
    assertMainThread("RemoteBatchStrip");
    // The strip doesn't clear its batch itself: the callback clears the session's, and the strip
    // follows when batchDownloadChanged arrives.
    if (onDismiss_) onDismiss_();
}

void RemoteBatchStrip::answerCellular(bool allow) {
    assertMainThread("RemoteBatchStrip");
    if (!batch_) return;
    // Held as in retry(): a handler that runs during the call may replace batch_.
    const std::shared_ptr<BatchDownload> batch = batch_;
    batch->answerCellular(allow);
}

}  // namespace pax
