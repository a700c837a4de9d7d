/*
 * Answers the settings window from the library store and passes the store's change signals on
 * under the interface's own names. Reads and commands go to the store at once, while the longer
 * operations are coroutines that finish when the store's do. Only the editor questions leave the
 * store: the chooser goes through the panel presenter and the names come from the editor hand-off.
 */
#include "Shell/StoreSettingsLibrary.h"

#include "Store/EditorHandOff.h"
#include "Store/LibraryStore.h"
#include "Store/PanelPresenter.h"

#include <QDir>
#include <QStandardPaths>

namespace pax {

// Both the store and the presenter are borrowed and must outlive this object. The presenter may be
// null; the store, a reference, may not.
StoreSettingsLibrary::StoreSettingsLibrary(LibraryStore& store, PanelPresenter* panels, QObject* parent)
    : SettingsLibrary(parent), store_(store), panels_(panels) {
    connect(&store_, &LibraryStore::requestedSettingsTabChanged, this,
            &SettingsLibrary::requestedSettingsTabChanged);
    connect(&store_, &LibraryStore::failedBRAWCountChanged, this, &SettingsLibrary::failedBRAWCountChanged);
    connect(&store_, &LibraryStore::brawSDKAvailableChanged, this, &SettingsLibrary::brawSDKAvailableChanged);
    connect(&store_, &LibraryStore::isRestackingChanged, this, &SettingsLibrary::isRestackingChanged);
}

StoreSettingsLibrary::~StoreSettingsLibrary() = default;

std::optional<QString> StoreSettingsLibrary::requestedSettingsTab() const {
    return store_.requestedSettingsTab();
}

void StoreSettingsLibrary::setRequestedSettingsTab(std::optional<QString> tab) {
    store_.setRequestedSettingsTab(tab);
}

QCoro::Task<std::pair<std::int64_t, std::int64_t>> StoreSettingsLibrary::loadStorageInfo() {
    auto info = co_await store_.loadStorageInfo();
    co_return info;
}

// Asks the store's class, not this instance, so the size does not depend on which store was passed
// in.
QCoro::Task<std::int64_t> StoreSettingsLibrary::appDataSize() {
    auto bytes = co_await LibraryStore::appDataUsageBytes();
    co_return bytes;
}

QCoro::Task<> StoreSettingsLibrary::clearAllData() {
    co_await store_.clearEverything();
}

void StoreSettingsLibrary::rescanForVideo() {
    store_.rescanAllArchives();
}

// One available archive is enough. Without one, a photos library archive counts only while access
// to it is authorized, so a library whose access was refused gives false.
bool StoreSettingsLibrary::hasArchivesToRescan() const {
    if (!store_.availableArchiveIDs().empty()) return true;
    return store_.hasPhotosLibraryArchive() &&
           store_.photosAuthorization() == PhotosAuthorization::authorized;
}

void StoreSettingsLibrary::setTranscribeVideo(bool on) {
    store_.setTranscribeVideo(on);
}

std::int64_t StoreSettingsLibrary::failedBRAWCount() const {
    return store_.failedBRAWCount();
}

bool StoreSettingsLibrary::brawSDKAvailable() const {
    return store_.brawSDKAvailable();
}

void StoreSettingsLibrary::repairBRAWIndexing() {
    store_.repairBRAWIndexing();
}

bool StoreSettingsLibrary::isRestacking() const {
    return store_.isRestacking();
}

// The two empty optionals pass no value for the store's narrower arguments.
QCoro::Task<> StoreSettingsLibrary::regroupAllStacks() {
    co_await store_.regroupStacks(true, std::nullopt, std::nullopt);
}

// Gives the path of the chosen desktop entry, or nothing when there is no presenter or the panel
// comes back without a file.
QCoro::Task<std::optional<std::string>> StoreSettingsLibrary::chooseApplicationEntry() {
    if (!panels_) co_return std::nullopt;
    PanelPresenter::OpenFilesRequest request;
    request.prompt = QStringLiteral("Choose");
    // Where installed applications put their entries; the user's own folder
    // when the system has none.
    request.folder = QStringLiteral("/usr/share/applications");
    // The folder is checked on every call, before the panel opens, so the choice follows what the
    // system has at that moment.
    if (!QDir(request.folder).exists())
        request.folder = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
    request.nameFilters = {QStringLiteral("Applications (*.desktop)")};
    const auto chosen = co_await panels_->chooseFilesToOpen(request);
    // This test must come before front(), which is undefined on an empty list. If several files
    // come back, the first one wins.
    if (chosen.empty()) co_return std::nullopt;
    co_return chosen.front();
}

std::optional<QString> StoreSettingsLibrary::editorName(const QString& editor) const {
    return EditorHandOff::applicationNameForBundleID(editor);
}

// The file name is just a sample: its extension stands for the kind of file whose default
// application is wanted.
std::optional<QString> StoreSettingsLibrary::defaultEditorName() const {
    return EditorHandOff::defaultApplicationName(QStringLiteral("photo.jpg"));
}

}  // namespace pax
