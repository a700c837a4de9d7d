/*
 * Backs the settings window with plain fields and call counters instead of real storage work.
 * Property setters store first and signal afterwards, so a slot reads the new state. Both storage
 * queries can wait on one shared signal. The transcribe switch reaches beyond the fake: it changes
 * and saves the AppSettings passed in, which must outlive this object.
 */
#pragma once

#include "Shell/SettingsLibrary.h"
#include "Store/AppSettings.h"

#include <QCoro/QCoroSignal>

#include <vector>

namespace pax::testing {

// Answers the settings window from what the test sets. Storage figures wait
// until the test releases them, so tests decide the order they arrive in.
class FakeSettingsLibrary final : public SettingsLibrary {
    Q_OBJECT

public:
    explicit FakeSettingsLibrary(AppSettings& settings) : settings_(settings) {}

    std::optional<QString> requestedSettingsTab() const override { return tab; }
    void setRequestedSettingsTab(std::optional<QString> value) override {
        if (tab == value) return;
        tab = value;
        Q_EMIT requestedSettingsTabChanged();
    }
    QCoro::Task<std::pair<std::int64_t, std::int64_t>> loadStorageInfo() override {
        // Counted before the wait, so a test can see that a load has begun while its figure is
        // still held.
        ++storageInfoLoads;
        // One emission of storageReleased() wakes the calls waiting at that moment, here and in
        // appDataSize(). A call held later needs another emission.
        if (holdStorage) co_await qCoro(this, &FakeSettingsLibrary::storageReleased);
        auto answer = storageInfo;
        co_return answer;
    }
    QCoro::Task<std::int64_t> appDataSize() override {
        ++appDataMeasures;
        if (holdStorage) co_await qCoro(this, &FakeSettingsLibrary::storageReleased);
        auto answer = dataBytes;
        co_return answer;
    }
    QCoro::Task<> clearAllData() override {
        ++clears;
        // A load still held at its wait also answers with emptied, because it copies storageInfo
        // after waking. dataBytes stays as it was.
        storageInfo = emptied;
        co_return;
    }
    void rescanForVideo() override { ++rescans; }
    bool hasArchivesToRescan() const override { return archivesToRescan; }
    void setTranscribeVideo(bool on) override {
        transcribeCalls.push_back(on);
        settings_.setTranscribeVideo(on);
        settings_.save();
    }
    std::int64_t failedBRAWCount() const override { return failedBRAW; }
    bool brawSDKAvailable() const override { return brawSDK; }
    void repairBRAWIndexing() override { ++repairs; }
    bool isRestacking() const override { return restacking; }
    QCoro::Task<> regroupAllStacks() override {
        ++regroups;
        co_return;
    }
    QCoro::Task<std::optional<std::string>> chooseApplicationEntry() override {
        ++panelsShown;
        auto answer = chosenEntry;
        co_return answer;
    }
    std::optional<QString> editorName(const QString& editor) const override {
        if (editor == installedEditor) return installedEditorName;
        return std::nullopt;
    }
    std::optional<QString> defaultEditorName() const override { return defaultName; }

    void setFailedBRAW(std::int64_t count, bool sdk) {
        // Both values are in place before either signal, so a slot on the first one cannot pair
        // the new count with the old SDK state.
        failedBRAW = count;
        brawSDK = sdk;
        Q_EMIT failedBRAWCountChanged();
        Q_EMIT brawSDKAvailableChanged();
    }
    void setRestacking(bool value) {
        restacking = value;
        Q_EMIT isRestackingChanged();
    }

    std::optional<QString> tab;
    // Read when a query starts. Clearing it later does not release the calls that already wait.
    bool holdStorage = false;
    std::pair<std::int64_t, std::int64_t> storageInfo{0, 0};
    std::pair<std::int64_t, std::int64_t> emptied{0, 0};
    std::int64_t dataBytes = 0;
    bool archivesToRescan = false;
    std::int64_t failedBRAW = 0;
    bool brawSDK = true;
    bool restacking = false;
    std::optional<std::string> chosenEntry;
    QString installedEditor;
    QString installedEditorName;
    std::optional<QString> defaultName;

    int storageInfoLoads = 0;
    int appDataMeasures = 0;
    int clears = 0;
    int rescans = 0;
    int repairs = 0;
    int regroups = 0;
    int panelsShown = 0;
    std::vector<bool> transcribeCalls;

Q_SIGNALS:
    void storageReleased();

private:
    AppSettings& settings_;
};

}  // namespace pax::testing
