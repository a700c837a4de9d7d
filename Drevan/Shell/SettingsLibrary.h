#pragma once

// What the settings window asks of the library store: the category another
// window requests, the storage figures, clearing everything, the video
// rescan, the Blackmagic RAW repair state, regrouping stacks, the editor
// chooser's panel. StoreSettingsLibrary answers from the application's store;
// tests answer with their own.

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace pax {

class SettingsLibrary : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual std::optional<QString> requestedSettingsTab() const = 0;
    virtual void setRequestedSettingsTab(std::optional<QString> tab) = 0;

    // (complete records, bytes of stored previews); zeros without a library.
    virtual QCoro::Task<std::pair<std::int64_t, std::int64_t>> loadStorageInfo() = 0;
    // Bytes of the data folder's regular files; 0 when it cannot be listed.
    virtual QCoro::Task<std::int64_t> appDataSize() = 0;
    virtual QCoro::Task<> clearAllData() = 0;
    // Every available archive queued for a scan that picks up video.
    virtual void rescanForVideo() = 0;

    // Whether switching video on should offer the rescan: an online archive,
    // or an authorised Photos library archive.
    virtual bool hasArchivesToRescan() const = 0;
    virtual void setTranscribeVideo(bool on) = 0;
    virtual std::int64_t failedBRAWCount() const = 0;
    virtual bool brawSDKAvailable() const = 0;
    virtual void repairBRAWIndexing() = 0;

    virtual bool isRestacking() const = 0;
    // Regroups the stacks of every archive with the stored leniency.
    virtual QCoro::Task<> regroupAllStacks() = 0;

    // A desktop entry chosen in the applications folder; nothing when cancelled.
    virtual QCoro::Task<std::optional<std::string>> chooseApplicationEntry() = 0;
    // The editor's program name when it is installed.
    virtual std::optional<QString> editorName(const QString& editor) const = 0;
    // The name of the desktop's default application for photos.
    virtual std::optional<QString> defaultEditorName() const = 0;

Q_SIGNALS:
    void requestedSettingsTabChanged();
    void failedBRAWCountChanged();
    void brawSDKAvailableChanged();
    void isRestackingChanged();
};

}  // namespace pax
