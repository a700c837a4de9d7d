/*
 * Declares the bridge between the settings window and the application's library store. Callers
 * hold it as the abstract settings interface, so the window's models need not know the store.
 */
#pragma once

// The settings window's questions answered by the application's library
// store, and its editor chooser by the window layer's panel presenter.

#include "Shell/SettingsLibrary.h"

namespace pax {

class LibraryStore;
class PanelPresenter;

class StoreSettingsLibrary final : public SettingsLibrary {
    Q_OBJECT

public:
    // Keeps both arguments without taking ownership. A null `panels` is allowed and only disables
    // the editor chooser.
    StoreSettingsLibrary(LibraryStore& store, PanelPresenter* panels, QObject* parent = nullptr);
    ~StoreSettingsLibrary() override;

    std::optional<QString> requestedSettingsTab() const override;
    void setRequestedSettingsTab(std::optional<QString> tab) override;
    QCoro::Task<std::pair<std::int64_t, std::int64_t>> loadStorageInfo() override;
    QCoro::Task<std::int64_t> appDataSize() override;
    QCoro::Task<> clearAllData() override;
    void rescanForVideo() override;
    bool hasArchivesToRescan() const override;
    void setTranscribeVideo(bool on) override;
    std::int64_t failedBRAWCount() const override;
    bool brawSDKAvailable() const override;
    void repairBRAWIndexing() override;
    bool isRestacking() const override;
    QCoro::Task<> regroupAllStacks() override;
    // Empty when there is no presenter or nothing was picked; a caller should treat both as no
    // change.
    QCoro::Task<std::optional<std::string>> chooseApplicationEntry() override;
    std::optional<QString> editorName(const QString& editor) const override;
    std::optional<QString> defaultEditorName() const override;

private:
    LibraryStore& store_;
    // May be null, so test it before use.
    PanelPresenter* panels_;
};

}  // namespace pax
