/*
 * Gives the viewer services, a clock and players whose answers and timing the test decides. Most
 * photo reads pass through waitFor, which suspends them while their id is in held, and look up
 * their answer only afterwards, so a test can still change the data of a waiting read. Sleepers
 * and held reads are both woken by Qt signals and check their own condition again before going on.
 * The players decode nothing: they append each command to a log owned by the test, which then
 * compares the order.
 */
#pragma once

// A library for the viewer's tests: answers from maps, with reads for chosen
// photos held until the test releases them, and a clock the test moves.

#include "Platform/Cancellation.h"
#include "Sources/ScopedAccess.h"
#include "Viewer/ViewerPlayers.h"
#include "Viewer/ViewerServices.h"

#include <QCoro/QCoroSignal>
#include <QObject>

#include <chrono>
#include <map>
#include <set>

namespace pax::testing {

// Time stands still until the test calls advance, so a sleep takes no real time.
class FakeClock : public QObject {
    Q_OBJECT
public:
    std::chrono::milliseconds now{0};
    void advance(std::chrono::milliseconds span) {
        // The time moves before the signal, because woken sleepers compare it with their deadline;
        // the other way round they would sleep on until the next tick.
        now += span;
        Q_EMIT ticked();
    }
    std::function<QCoro::Task<>(std::chrono::milliseconds, CancellationToken)> sleeper() {
        // The captured pointer lives in the closure, not in the coroutine frame, so the returned
        // function and the clock must both outlive a sleep in progress.
        return [this](std::chrono::milliseconds span, CancellationToken token) -> QCoro::Task<> {
            // The deadline is fixed when the sleep starts. From 100 ms, a span of 50 ends at 150:
            // advance(30) wakes the sleeper at 130 and it waits again, advance(20) lets it finish.
            const auto deadline = now + span;
            while (now < deadline) {
                co_await qCoro(this, &FakeClock::ticked);
                // Cancelling does not wake a sleeper by itself; it is noticed at the next tick,
                // even if the deadline has not come.
                if (token.isCancelled()) throw CancelledError();
            }
            // Needed for a span of zero, where the loop and its own check never run.
            if (token.isCancelled()) throw CancelledError();
        };
    }
Q_SIGNALS:
    void ticked();
};

// Sends the wake-up for held reads, as a signal needs a QObject and the services class is not one.
class ReleaseSignal : public QObject {
    Q_OBJECT
public:
    Q_SIGNAL void released();
};

// Not a QObject itself: a coroutine reached through a this-adjusting thunk
// (a second base class) miscompiles with GCC 12.
class FakeViewerServices : public ViewerServices {
public:
    ReleaseSignal releases;
    // Reads for these photo ids wait until release(id).
    std::set<std::int64_t> held;
    void release(std::int64_t id) {
        // The id goes first, because every waiting read looks at held again when the signal
        // arrives. Reads for other held ids wake too and go back to waiting.
        held.erase(id);
        Q_EMIT releases.released();
    }

    bool previewStore = true;
    std::map<std::int64_t, QImage> thumbnails, fullImages;
    // Keyed by stack id, unlike the maps around it, which are keyed by photo id.
    std::map<std::int64_t, std::vector<Photo>> stacks;
    // For each photo, the ids of the collections it is in.
    std::map<std::int64_t, std::set<std::int64_t>> memberships;
    std::map<std::int64_t, std::vector<QString>> tagsByPhoto;
    std::set<std::int64_t> edited;
    std::map<std::int64_t, ViewerTranscript> transcripts;
    // These hold archive ids, so one entry affects all photos of that archive.
    std::set<std::int64_t> photosLibraryArchives, offlineArchives, relinkArchives;
    // Photos whose original opens but does not decode.
    std::set<std::int64_t> damagedOriginals;
    std::map<std::int64_t, QString> archiveNames;
    std::vector<ViewerCollection> collectionList;
    std::optional<Editor> editor;
    bool keyPhotoWrites = true;
    // Requests in the order they came, repeats included, so a test can see what was loaded again.
    std::vector<std::int64_t> fullImageRequests, thumbnailRequests;
    std::vector<std::string> openedEditors;
    std::optional<std::string> shareablePath;
    std::set<std::int64_t> localPlayable;
    std::optional<QString> notice, busy;
    bool brawPrompt = false, viewerPresented = false;
    int preparations = 0;
    // Set to nullopt to make preparePlayback end with a null playback.
    std::optional<std::string> preparedURL = std::string("/videos/prepared.mp4");

    // A photo without an id never waits. The loop is needed because the signal does not say which
    // id was released.
    QCoro::Task<> waitFor(std::optional<std::int64_t> id) {
        while (id && held.count(*id)) co_await qCoro(&releases, &ReleaseSignal::released);
    }

    bool hasPreviewStore() const override { return previewStore; }
    QCoro::Task<QImage> thumbnail(std::int64_t photoID, CancellationToken) override {
        // Recorded before the wait, so a test can see a request that is still held. The
        // cancellation token is ignored: a read cancelled meanwhile still delivers its image once
        // released.
        thumbnailRequests.push_back(photoID);
        co_await waitFor(photoID);
        auto found = thumbnails.find(photoID);
        // Returns a copy, so the map's image is still there for the next read of the same photo.
        co_return found == thumbnails.end() ? QImage() : QImage(found->second);
    }
    QCoro::Task<QImage> fullImage(Photo photo, CancellationToken) override {
        // A photo without an id is recorded as -1 and gets a null image.
        fullImageRequests.push_back(photo.id.value_or(-1));
        co_await waitFor(photo.id);
        auto found = photo.id ? fullImages.find(*photo.id) : fullImages.end();
        co_return found == fullImages.end() ? QImage() : QImage(found->second);
    }
    QCoro::Task<bool> originalOpens(Photo photo) override {
        // True only for the photos listed as damaged; a photo that merely has no full image counts
        // as one that does not open. This answer is not subject to held.
        co_return photo.id&& damagedOriginals.count(*photo.id) > 0;
    }
    QCoro::Task<std::optional<std::vector<Photo>>> stackMembers(Photo photo) override {
        co_await waitFor(photo.id);
        if (!photo.stackId || !stacks.count(*photo.stackId)) co_return std::nullopt;
        co_return std::vector<Photo>(stacks.at(*photo.stackId));  // QCoro moves from an lvalue
    }
    QCoro::Task<std::set<std::int64_t>> collectionIDs(std::int64_t photoID) override {
        co_await waitFor(photoID);
        co_return std::set<std::int64_t>(memberships[photoID]);
    }
    QCoro::Task<std::vector<QString>> topTags(Photo photo) override {
        co_await waitFor(photo.id);
        co_return photo.id ? std::vector<QString>(tagsByPhoto[*photo.id]) : std::vector<QString>{};
    }
    QCoro::Task<bool> hasXMPSidecar(Photo photo) override {
        co_await waitFor(photo.id);
        co_return photo.id&& edited.count(*photo.id);
    }
    QCoro::Task<std::optional<ViewerTranscript>> videoTranscript(Photo photo) override {
        co_await waitFor(photo.id);
        if (!photo.id || !transcripts.count(*photo.id)) co_return std::nullopt;
        co_return ViewerTranscript(transcripts.at(*photo.id));
    }
    bool isPhotosLibraryPhoto(const Photo& photo) const override {
        return photosLibraryArchives.count(photo.archiveId) > 0;
    }
    std::optional<QString> archiveName(std::int64_t id) const override {
        auto found = archiveNames.find(id);
        return found == archiveNames.end() ? std::nullopt : std::optional<QString>(found->second);
    }
    bool isArchiveOffline(std::int64_t id) const override { return offlineArchives.count(id) > 0; }
    bool archiveNeedsRelink(std::int64_t id) const override { return relinkArchives.count(id) > 0; }
    std::optional<QString> videoUnavailableMessage(const Photo& photo) const override {
        if (offlineArchives.count(photo.archiveId))
            return QStringLiteral(
                "Only the transcript and previews are stored locally. Reconnect Drive to play "
                "or seek this video.");
        return std::nullopt;
    }
    std::vector<ViewerCollection> collections() const override { return collectionList; }
    QCoro::Task<std::optional<bool>> toggleCollectionMembership(std::int64_t collectionID,
                                                                std::int64_t photoID) override {
        auto& set = memberships[photoID];
        // The result is the new state: true when the photo has just been added, false when it has
        // just been taken out.
        const bool added = !set.count(collectionID);
        if (added)
            set.insert(collectionID);
        else
            set.erase(collectionID);
        co_return added;
    }
    QCoro::Task<std::optional<std::int64_t>> createCollection(QString name) override {
        // Ids follow the list's size: 100 for an empty list, 102 when it already has two entries.
        // They stay distinct as long as the list only grows and preset entries keep clear of that
        // range.
        const std::int64_t id = 100 + std::int64_t(collectionList.size());
        collectionList.push_back({id, name, 0});
        co_return id;
    }
    QCoro::Task<> removePhotoFromCollection(std::int64_t photoID, std::int64_t collectionID) override {
        memberships[photoID].erase(collectionID);
        co_return;
    }
    QCoro::Task<bool> setKeyPhoto(Photo photo) override {
        co_await waitFor(photo.id);
        // The notice is set only after the wait, so a held write shows no failure until it is
        // released. A successful write leaves an earlier notice in place.
        if (!keyPhotoWrites) notice = QStringLiteral("Couldn't set the key photo.");
        co_return keyPhotoWrites;
    }
    QCoro::Task<> saveOriginalCopy(Photo) override { co_return; }
    QCoro::Task<std::optional<std::string>> originalForSharing(Photo) override {
        if (!shareablePath) notice = QStringLiteral("This photo's drive isn't connected right now.");
        co_return std::optional<std::string>(shareablePath);
    }
    QCoro::Task<> revealInFileManager(Photo) override { co_return; }
    std::optional<Editor> preferredEditor(const Photo&) const override { return editor; }
    void openInEditor(const QString& id, const Photo&) override { openedEditors.push_back(id.toStdString()); }
    std::shared_ptr<VideoPlayback> localVideoPlayback(const Photo& photo) override {
        if (!photo.id || !localPlayable.count(*photo.id)) return nullptr;
        return std::make_shared<VideoPlayback>("/videos/" + photo.fileName, nullptr);
    }
    QCoro::Task<std::shared_ptr<VideoPlayback>> preparePlayback(Photo photo, CancellationToken) override {
        // Counted before the wait, so a preparation still in progress is included.
        ++preparations;
        co_await waitFor(photo.id);
        if (!preparedURL) co_return std::shared_ptr<VideoPlayback>();
        co_return std::make_shared<VideoPlayback>(*preparedURL, nullptr);
    }
    QCoro::Task<std::optional<std::string>> photosPlayerItem(Photo) override { co_return std::nullopt; }
    std::optional<QString> noticeMessage() const override { return notice; }
    void setNoticeMessage(std::optional<QString> message) override { notice = std::move(message); }
    std::optional<QString> busyMessage() const override { return busy; }
    bool showBRAWSupportPrompt() const override { return brawPrompt; }
    void setShowBRAWSupportPrompt(bool show) override { brawPrompt = show; }
    bool isViewerPresented() const override { return viewerPresented; }
    void setViewerPresented(bool presented) override { viewerPresented = presented; }
};

// Records what the viewer asks of its players. The player's view binds it
// as it binds the platform player; a test sets what the view reads.
class FakeVideoPlayer : public ViewerVideoPlayer {
    Q_OBJECT
    Q_PROPERTY(QObject* videoSink MEMBER videoSink)
    Q_PROPERTY(bool isPlaying MEMBER playing NOTIFY changed)
    Q_PROPERTY(double duration MEMBER length NOTIFY changed)
    Q_PROPERTY(double shownTime MEMBER shown NOTIFY changed)
    Q_PROPERTY(bool hasPicture MEMBER picture NOTIFY changed)
public:
    // The log is borrowed and has to outlive the player. Players given the same log leave one
    // common sequence.
    explicit FakeVideoPlayer(std::string url, std::vector<std::string>* log)
        : url(std::move(url)), log(log) {}
    // Only records the call. The playing flag stays as the test set it, so nothing here reports
    // playback as started.
    Q_INVOKABLE void play() override { log->push_back("play " + url); }
    Q_INVOKABLE void pause() override { log->push_back("pause"); }
    // Times are logged as whole milliseconds, cut off rather than rounded: 1.5 gives "seek 1500".
    Q_INVOKABLE void seek(double s) { log->push_back("seek " + std::to_string(int(s * 1000))); }
    void seekPaused(double s) override { log->push_back("seekPaused " + std::to_string(int(s * 1000))); }
    void seekAndPlay(double s) override { log->push_back("seekAndPlay " + std::to_string(int(s * 1000))); }
    double position() const override { return 0; }
    // The first frame is on screen, `at` seconds into the clip.
    void showPicture(double at) {
        picture = true;
        shown = at;
        // Emitted after both fields are set, so a binding that reads the picture flag and the time
        // never sees one without the other.
        Q_EMIT changed();
    }
    std::string url;
    std::vector<std::string>* log;
    QObject* videoSink = nullptr;
    bool playing = false;
    double length = 3;
    // Negative until showPicture is called, which tells "no frame yet" from a frame at 0.
    double shown = -1;
    bool picture = false;

Q_SIGNALS:
    void changed();
};

// Its entries begin with "braw", which keeps them apart from the other player's in a shared log.
// prepare(2.5, true) is logged as "braw prepare 2500 play".
class FakeBRAWPlayer : public ViewerBRAWPlayer {
public:
    explicit FakeBRAWPlayer(std::vector<std::string>* log) : log(log) {}
    void prepare(double t, bool autoplay) override {
        log->push_back("braw prepare " + std::to_string(int(t * 1000)) + (autoplay ? " play" : " paused"));
    }
    void seek(double t, bool resume) override {
        log->push_back("braw seek " + std::to_string(int(t * 1000)) + (resume ? " play" : " paused"));
    }
    void teardown() override { log->push_back("braw teardown"); }
    std::vector<std::string>* log;
};

}  // namespace pax::testing
