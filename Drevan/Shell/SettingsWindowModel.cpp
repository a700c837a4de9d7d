/*
 * Holds the state behind the settings window: the selected category, the storage figures, the
 * update status and two prompts. One table of categories serves the list given to the view and the
 * translation between names and enum values. appear() starts following category requests from the
 * library and launches two independent measurements, whose results come back through setSummary
 * and setAppDataBytes. Work that waits on the library runs in coroutines that hold the model
 * weakly, so closing the window does not stop a clearing already begun.
 */
#include "Shell/SettingsWindowModel.h"

#include "Shell/BrowsingSettingsModel.h"
#include "Shell/IndexingSettingsModel.h"
#include "Shell/SettingsLibrary.h"
#include "Shell/SoftwareUpdateController.h"
#include "Shell/StorageSettingsModel.h"
#include "Store/AppSettings.h"

#include <QCoro/QCoroTask>
#include <QVariantMap>

#include <array>

namespace pax {

namespace {

struct CategoryRow {
    SettingsWindowModel::Category category;
    const char* raw;
    const char* title;
    const char* icon;
};

// The order here is the order categories() returns. The raw names are matched against requests
// from other windows, so renaming one breaks whoever sends it; titles are only for display.
constexpr std::array categoryRows{
    CategoryRow{SettingsWindowModel::Category::indexing, "indexing", "Indexing", "square.grid.2x2"},
    CategoryRow{SettingsWindowModel::Category::browsing, "browsing", "Browsing", "photo.on.rectangle"},
    CategoryRow{SettingsWindowModel::Category::remote, "remote", "Remote Access",
                "iphone.and.arrow.right.outward"},
    CategoryRow{SettingsWindowModel::Category::storage, "storage", "Storage", "internaldrive"},
    CategoryRow{SettingsWindowModel::Category::agents, "agents", "Agents", "sparkles"},
    CategoryRow{SettingsWindowModel::Category::advanced, "advanced", "Advanced", "gearshape.2"},
};

}  // namespace

QString SettingsWindowModel::rawValue(Category category) {
    for (const auto& row : categoryRows)
        if (row.category == category) return QString::fromLatin1(row.raw);
    return {};
}

// The match is exact and case-sensitive: "storage" gives a category, "Storage" gives none.
std::optional<SettingsWindowModel::Category> SettingsWindowModel::categoryFromRawValue(const QString& text) {
    for (const auto& row : categoryRows)
        if (text == QLatin1String(row.raw)) return row.category;
    return std::nullopt;
}

SettingsWindowModel::SettingsWindowModel(AppSettings& settings, SettingsLibrary& library,
                                         SoftwareUpdateController* updater, QObject* parent)
    : QObject(parent), settings_(settings), library_(library), updater_(updater) {
    indexing_ = std::make_unique<IndexingSettingsModel>(*this);
    browsing_ = std::make_unique<BrowsingSettingsModel>(*this);
    storage_ = std::make_unique<StorageSettingsModel>(*this);
    // The updater is optional. Without one the status text stays at its standard sentence and
    // checking is unavailable.
    if (updater_) {
        connect(updater_, &SoftwareUpdateController::lastErrorChanged, this,
                &SettingsWindowModel::updateStatusChanged);
        // Both updater signals feed one notification, so the text, the error flag and the ability
        // to check are read again together.
        connect(updater_, &SoftwareUpdateController::canCheckForUpdatesChanged, this,
                &SettingsWindowModel::updateStatusChanged);
    }
}

SettingsWindowModel::~SettingsWindowModel() = default;

QVariantList SettingsWindowModel::categories() const {
    QVariantList list;
    for (const auto& row : categoryRows)
        list.append(QVariantMap{{QStringLiteral("raw"), QString::fromLatin1(row.raw)},
                                {QStringLiteral("title"), QString::fromLatin1(row.title)},
                                {QStringLiteral("icon"), QString::fromLatin1(row.icon)}});
    return list;
}

void SettingsWindowModel::setShowResetConfirm(bool value) {
    if (showResetConfirm_ == value) return;
    showResetConfirm_ = value;
    Q_EMIT showResetConfirmChanged();
}

void SettingsWindowModel::setOfferVideoRescan(bool value) {
    if (offerVideoRescan_ == value) return;
    offerVideoRescan_ = value;
    Q_EMIT offerVideoRescanChanged();
}

// Version 1.2 with build 34 reads "1.2 (build 34)".
QString SettingsWindowModel::versionText() const {
    return SoftwareUpdateController::currentVersion() + QStringLiteral(" (build ") +
           SoftwareUpdateController::currentBuild() + QLatin1Char(')');
}

QString SettingsWindowModel::updateStatusText() const {
    // A true result implies that updater_ is set, so it can be used here without another check.
    if (updateStatusIsError()) return updater_->lastError();
    // The checker only reports; installing is the user's own step.
    return QStringLiteral("Paxellon checks for new versions and tells you when one is out.");
}

bool SettingsWindowModel::updateStatusIsError() const {
    return updater_ && !updater_->lastError().isEmpty();
}

bool SettingsWindowModel::canCheckForUpdates() const {
    return updater_ && updater_->canCheckForUpdates();
}

void SettingsWindowModel::checkForUpdates() {
    if (canCheckForUpdates()) updater_->checkForUpdates();
}

// Unknown names and the category already selected change nothing and send no signal.
void SettingsWindowModel::select(const QString& category) {
    const auto chosen = categoryFromRawValue(category);
    if (!chosen || selection_ == chosen) return;
    selection_ = chosen;
    Q_EMIT selectionChanged();
}

// Takes up a category asked for by another window. The request is used up even when that category
// is already selected, so it cannot come back at the next appear().
void SettingsWindowModel::followRequest() {
    const auto request = library_.requestedSettingsTab();
    if (!request) return;
    const auto chosen = categoryFromRawValue(*request);
    // A name that is no category stays in the store for whoever set it.
    if (!chosen) return;
    if (selection_ != chosen) {
        selection_ = chosen;
        Q_EMIT selectionChanged();
    }
    library_.setRequestedSettingsTab(std::nullopt);
}

// May run each time the window is shown: the connection is made once, while a waiting request and
// the figures are looked at anew.
void SettingsWindowModel::appear() {
    if (!following_) {
        following_ = true;
        connect(&library_, &SettingsLibrary::requestedSettingsTabChanged, this,
                &SettingsWindowModel::followRequest);
    }
    followRequest();

    // Both measurements are counted before either starts; counted one by one, a first that
    // finished at once would reach zero and report too early. If the window appears again while
    // both are running the count is 4, and storageMeasured is sent once, after the last.
    measurementsPending_ += 2;
    auto finishOne = [](QPointer<SettingsWindowModel> self) {
        if (self && --self->measurementsPending_ == 0) Q_EMIT self->storageMeasured();
    };
    [](QPointer<SettingsWindowModel> self, SettingsLibrary* library, auto finish) -> QCoro::Task<> {
        const auto info = co_await library->loadStorageInfo();
        if (self) self->setSummary(info.first, info.second);
        // Runs even when the figures are unchanged and setSummary stayed silent, so
        // storageMeasured still comes.
        finish(self);
    }(this, &library_, finishOne);
    [](QPointer<SettingsWindowModel> self, SettingsLibrary* library, auto finish) -> QCoro::Task<> {
        const auto bytes = co_await library->appDataSize();
        if (self) self->setAppDataBytes(bytes);
        finish(self);
    }(this, &library_, finishOne);
}

void SettingsWindowModel::clearEverything() {
    setShowResetConfirm(false);
    // The library outlives every settings window; the model may not.
    [](QPointer<SettingsWindowModel> self, SettingsLibrary* library) -> QCoro::Task<> {
        co_await library->clearAllData();
        // The figures are read back from the library after clearing rather than assumed to be
        // zero, and cleared is sent only once they are in place.
        const auto info = co_await library->loadStorageInfo();
        if (!self) co_return;
        self->setSummary(info.first, info.second);
        Q_EMIT self->cleared();
    }(this, &library_);
}

void SettingsWindowModel::scanDrives() {
    // Accepting the offer also withdraws it, before the scan is queued.
    setOfferVideoRescan(false);
    library_.rescanForVideo();
}

// Both figures share one signal, so they are stored together before it is sent and no observer
// sees a new count beside old bytes.
void SettingsWindowModel::setSummary(std::int64_t photos, std::int64_t previewBytes) {
    if (summaryPhotos_ == photos && summaryPreviewBytes_ == previewBytes) return;
    summaryPhotos_ = photos;
    summaryPreviewBytes_ = previewBytes;
    Q_EMIT summaryChanged();
}

void SettingsWindowModel::setAppDataBytes(std::int64_t bytes) {
    if (appDataBytes_ == bytes) return;
    appDataBytes_ = bytes;
    Q_EMIT appDataBytesChanged();
}

}  // namespace pax
