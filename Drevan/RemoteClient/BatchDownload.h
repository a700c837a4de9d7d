#pragma once

// The originals of several photos and videos of a remote library, fetched
// one after another through the session's download manager and handed, one
// item at a time, to a delivery chosen by whoever made the batch (the folder
// delivery moves each file into a folder the user picked). The batch
// transfers nothing itself: it queues each photo, looks at its job every
// 0.1 s on the clock and takes the file when it is ready. While it runs it
// holds the manager's transport, so the transfer connection stays open
// between items. Everything else (counts, sizes, the status line) is
// computed from the items on each read. Main thread only; its worker runs in
// the batch's task scope and ends with it, while a delivery under way (and the
// manager's end of it) completes.

#include "RemoteClient/DownloadManager.h"

#include "PaxellonKit/Core/PhotoMessages.h"

#include "Platform/ContinuousTime.h"
#include "Platform/TaskScope.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUuid>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pax {

// The actions offered for a multi-selection of a remote library.
enum class SelectionAction {
    download,
    saveToPhotos,
    saveToFiles,
    share,
    addToCollection,
    removeFromCollection
};

std::string_view rawValue(SelectionAction action);
std::optional<SelectionAction> selectionActionFromRawValue(std::string_view raw);
std::vector<SelectionAction> selectionActions(bool canEditCollections, bool inCollection,
                                              bool includeSaveAndShare);

class BatchDownload final : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString statusText READ statusTextQt NOTIFY itemsChanged)
    Q_PROPERTY(double progress READ progress NOTIFY itemsChanged)

public:
    struct ItemState {
        enum class Case { waiting, downloading, saving, saved, cancelled, failed };
        Case which = Case::waiting;
        std::string message;  // of `failed`

        static ItemState of(Case which) { return {which, {}}; }
        static ItemState failed(std::string text) { return {Case::failed, std::move(text)}; }
        bool is(Case other) const { return which == other; }
        bool operator==(const ItemState& other) const {
            return which == other.which && (which != Case::failed || message == other.message);
        }
    };

    struct Item {
        PhotoDTO photo;
        ItemState state;
        bool operator==(const Item&) const = default;
    };

    struct Phase {
        enum class Case { askingCellular, ready, running, finished, cancelled };
        Case which = Case::ready;
        std::int64_t bytes = 0;  // of `askingCellular`

        static Phase of(Case which) { return {which, 0}; }
        static Phase askingCellular(std::int64_t remaining) { return {Case::askingCellular, remaining}; }
        bool is(Case other) const { return which == other; }
        bool operator==(const Phase& other) const {
            return which == other.which && (which != Case::askingCellular || bytes == other.bytes);
        }
    };

    struct Delivery {
        bool saved = false;
        std::string message;  // when not saved
        static Delivery success() { return {true, {}}; }
        static Delivery failure(std::string text) { return {false, std::move(text)}; }
    };

    using Deliver = std::function<QCoro::Task<Delivery>(PhotoDTO photo, std::filesystem::path file)>;
    using Requester = DownloadManager::Requester;

    static constexpr std::chrono::milliseconds defaultPollInterval{100};
    static constexpr int lastFreeNumber = 10000;

    BatchDownload(const std::vector<PhotoDTO>& photos, std::string title, bool holdsAll,
                  std::shared_ptr<DownloadManager> downloads, Deliver deliver,
                  ContinuousTime time = ContinuousTime::system(), QObject* parent = nullptr);
    ~BatchDownload() override;

    // The batch's worker; idle() ends once it has.
    TaskScope& taskScope() const { return tasks_; }

    const QUuid& id() const { return id_; }
    const std::string& title() const { return title_; }
    bool holdsAll() const { return holdsAll_; }
    const std::shared_ptr<DownloadManager>& downloads() const { return downloads_; }
    const std::vector<Item>& items() const { return items_; }
    const Phase& phase() const { return phase_; }
    bool holdingTransport() const { return holdingTransport_; }
    bool workerRunning() const { return worker_ != nullptr; }
    void setOnEnd(std::function<void(BatchDownload&)> onEnd) { onEnd_ = std::move(onEnd); }

    // Starts or restarts the batch; the no-room sentence, or nothing.
    std::optional<std::string> ensureRoom();
    void answerCellular(bool allow);
    void cancel();
    // Puts failed and cancelled items back and starts again.
    std::optional<std::string> retry();
    // Ends the batch unless it was cancelled: the transport hold goes back, onEnd is called.
    void finish();

    std::int64_t savedItems() const;
    std::vector<Item> failedItems() const;
    std::int64_t doneItems() const;
    std::int64_t totalBytes() const;
    std::int64_t remainingBytes() const;
    std::optional<Item> currentItem() const;
    std::int64_t receivedBytes() const;
    double progress() const;
    std::string statusText() const;
    QString statusTextQt() const { return QString::fromStdString(statusText()); }

    // Nothing exists at the result; "IMG 2.JPG", "IMG 3.JPG", … up to 10000,
    // then none. Blocking.
    static std::optional<std::filesystem::path> freeDestinationURL(const std::filesystem::path& file);
    // The name a host's file gets in a folder of this computer: its last path
    // component, never "." or "..", without NUL or control characters, not
    // hidden, at most 255 bytes cut on a character boundary keeping the
    // extension; "<id>[.<ext>]" when nothing usable is left, the extension
    // the name's own or else the photo's.
    static std::string savedFileName(const PhotoDTO& photo);
    // Moves each file into `folder` under its saved name, never replacing a
    // file: a taken name gets the next free one.
    static Deliver folderDelivery(std::filesystem::path folder);

Q_SIGNALS:
    void itemsChanged();
    void phaseChanged();

private:
    struct Worker;

    void setPhase(Phase phase);
    void setItemState(std::size_t index, ItemState state);
    void startWorker();
    ScopedTask<> runWorker(std::shared_ptr<Worker> worker);
    ScopedTask<> processItem(std::size_t index, std::shared_ptr<Worker> worker);
    std::optional<std::string> noRoomMessage(const std::vector<PhotoDTO>& waiting,
                                             std::int64_t shortfall) const;

    QUuid id_;
    std::string title_;
    bool holdsAll_ = false;
    std::vector<Item> items_;
    Phase phase_;
    std::shared_ptr<DownloadManager> downloads_;
    Deliver deliver_;
    std::function<void(BatchDownload&)> onEnd_;
    std::shared_ptr<Worker> worker_;
    ContinuousTime time_;
    std::chrono::milliseconds pollInterval_ = defaultPollInterval;
    bool holdingTransport_ = false;
    Requester requester_ = 0;

    mutable TaskScope tasks_;
};

}  // namespace pax
