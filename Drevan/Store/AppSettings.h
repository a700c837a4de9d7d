#pragma once

// The application's persistent preferences over the user defaults: one field
// per setting, each stored under a key spelled like its name. Loading applies
// the three one-time upgrades of stored values. Setting an equal value changes
// nothing and notifies nobody; setters never write the user defaults, save()
// does, and the operations below call it themselves. Main thread only.

#include "Database/MediaFilter.h"
#include "Database/PhotoSort.h"
#include "Platform/UserDefaults.h"
#include "Previews/StoredPreviewPolicy.h"
#include "Sources/ScanConfiguration.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace pax {

// When a sharing host keeps the computer awake.
enum class RemoteKeepAwakeMode { onPower, always, never };
std::string_view rawValue(RemoteKeepAwakeMode mode);
std::optional<RemoteKeepAwakeMode> remoteKeepAwakeModeFromRawValue(std::string_view text);

// "Up to 384 px · AVIF · balanced detail and storage." and its siblings.
QString summary(PreviewQuality quality);
// The longest edge of a stored preview at this level.
int previewLongestEdge(PreviewQuality quality);

// A setting of a plain type, a property for views.
#define PAX_APP_SETTING(Type, name, Name, defaultValue)                  \
    Q_PROPERTY(Type name READ name WRITE set##Name NOTIFY name##Changed) \
                                                                         \
public:                                                                  \
    static constexpr Type name##Default = defaultValue;                  \
    Type name() const {                                                  \
        return name##_;                                                  \
    }                                                                    \
    void set##Name(Type value) {                                         \
        if (name##_ == value) return;                                    \
        name##_ = value;                                                 \
        Q_EMIT name##Changed();                                          \
    }                                                                    \
    Q_SIGNAL void name##Changed();                                       \
                                                                         \
private:                                                                 \
    Type name##_ = defaultValue;

// Not final: the QML type registration of the views derives from it.
class AppSettings : public QObject {
    Q_OBJECT

    PAX_APP_SETTING(bool, showDuplicates, ShowDuplicates, false)
    PAX_APP_SETTING(bool, burstStacking, BurstStacking, true)
    PAX_APP_SETTING(double, stackingLeniency, StackingLeniency, 0.65)
    PAX_APP_SETTING(bool, ignoreNonCameraImages, IgnoreNonCameraImages, true)
    PAX_APP_SETTING(bool, autoResumeOnOpen, AutoResumeOnOpen, true)
    PAX_APP_SETTING(bool, autoScanNewOnOpen, AutoScanNewOnOpen, false)
    PAX_APP_SETTING(double, searchRelevance, SearchRelevance, 0.6)
    PAX_APP_SETTING(qint64, storageLimitGB, StorageLimitGB, 50)
    PAX_APP_SETTING(bool, indexVideo, IndexVideoField, false)
    PAX_APP_SETTING(bool, transcribeVideo, TranscribeVideo, false)
    PAX_APP_SETTING(bool, photosNetworkFetch, PhotosNetworkFetch, true)
    PAX_APP_SETTING(qint64, videoFrameCap, VideoFrameCap, 60)
    PAX_APP_SETTING(double, browseTileSize, BrowseTileSize, 190)
    PAX_APP_SETTING(bool, browseFitImages, BrowseFitImages, false)
    PAX_APP_SETTING(bool, previewUpgradeEnabled, PreviewUpgradeEnabled, true)
    PAX_APP_SETTING(bool, previewUpgradePaused, PreviewUpgradePaused, false)
    PAX_APP_SETTING(bool, includePhotosLibrary, IncludePhotosLibrary, true)
    PAX_APP_SETTING(bool, remoteHostEnabled, RemoteHostEnabled, false)
    PAX_APP_SETTING(bool, remoteDiscoverable, RemoteDiscoverable, true)
    PAX_APP_SETTING(bool, remoteSharePhotosLibrary, RemoteSharePhotosLibrary, false)
    PAX_APP_SETTING(qint64, remoteHostPort, RemoteHostPort, 0)
    PAX_APP_SETTING(bool, remoteRelayEnabled, RemoteRelayEnabled, false)
    PAX_APP_SETTING(bool, remoteShowMenuBarItem, RemoteShowMenuBarItem, true)

    // Views see the enumerations as their raw texts and an absent optional
    // text as an empty one.
    Q_PROPERTY(QStringList indexedExtensions READ indexedExtensionList NOTIFY indexedExtensionsChanged)
    Q_PROPERTY(QString previewQuality READ previewQualityText WRITE setPreviewQualityText NOTIFY
                   previewQualityChanged)
    Q_PROPERTY(QString editorBundleID READ editorBundleIDText WRITE setEditorBundleIDText NOTIFY
                   editorBundleIDChanged)
    Q_PROPERTY(QString browseSort READ browseSortText WRITE setBrowseSortText NOTIFY browseSortChanged)
    Q_PROPERTY(QString browseMediaType READ browseMediaTypeText WRITE setBrowseMediaTypeText NOTIFY
                   browseMediaTypeChanged)
    Q_PROPERTY(QString remoteHostName READ remoteHostNameText WRITE setRemoteHostNameText NOTIFY
                   remoteHostNameChanged)
    Q_PROPERTY(QString remoteKeepAwake READ remoteKeepAwakeText WRITE setRemoteKeepAwakeText NOTIFY
                   remoteKeepAwakeChanged)

public:
    // The keys of the one-time upgrades; only their presence counts.
    static constexpr const char* brawUpgradeKey = "brawDefaultUpgradeApplied";
    static constexpr const char* professionalVideoUpgradeKey = "professionalVideoDefaultUpgradeApplied";
    static constexpr const char* storageBaselineKey = "storageLimitBaseline50Applied";

    // Loads every setting from `defaults` (absent, mistyped or unknown values
    // take their defaults) and runs the one-time upgrades, which may write.
    explicit AppSettings(UserDefaults defaults = UserDefaults::standard(), QObject* parent = nullptr);

    // Every RAW and other image extension, no video.
    static const std::set<std::string>& defaultExtensions();

    const std::set<std::string>& indexedExtensions() const { return indexedExtensions_; }
    QStringList indexedExtensionList() const;
    PreviewQuality previewQuality() const { return previewQuality_; }
    QString previewQualityText() const;
    const std::optional<QString>& editorBundleID() const { return editorBundleID_; }
    QString editorBundleIDText() const { return editorBundleID_.value_or(QString()); }
    PhotoSort browseSort() const { return browseSort_; }
    QString browseSortText() const;
    MediaFilter browseMediaType() const { return browseMediaType_; }
    QString browseMediaTypeText() const;
    const std::optional<QString>& remoteHostName() const { return remoteHostName_; }
    QString remoteHostNameText() const { return remoteHostName_.value_or(QString()); }
    RemoteKeepAwakeMode remoteKeepAwake() const { return remoteKeepAwake_; }
    QString remoteKeepAwakeText() const;

    void setIndexedExtensions(const std::set<std::string>& value);
    void setPreviewQuality(PreviewQuality value);
    void setPreviewQualityText(const QString& value);
    void setEditorBundleID(const std::optional<QString>& value);
    void setEditorBundleIDText(const QString& value);
    void setBrowseSort(PhotoSort value);
    void setBrowseSortText(const QString& value);
    void setBrowseMediaType(MediaFilter value);
    void setBrowseMediaTypeText(const QString& value);
    void setRemoteHostName(const std::optional<QString>& value);
    void setRemoteHostNameText(const QString& value);
    void setRemoteKeepAwake(RemoteKeepAwakeMode value);
    void setRemoteKeepAwakeText(const QString& value);

    // Writes all thirty settings; an absent optional text removes its key. The
    // upgrade flags are never written here. The values stay in effect when the
    // file cannot be written; the first such failure of the session is told
    // through saveFailed, later ones are not.
    Q_INVOKABLE void save();
    // Every setting back to its default (no video extensions), then save; the
    // upgrade flags and foreign keys stay.
    Q_INVOKABLE void resetToDefaults();
    // Lower-cases `extension`, adds or removes it, then saves.
    Q_INVOKABLE void setExtension(const QString& extension, bool enabled);
    // The default list, plus the video extensions while video is indexed; saves.
    Q_INVOKABLE void resetIndexedExtensions();
    // Sets indexVideo; switching on adds every video extension unless one is
    // already there, switching off removes them all; saves.
    Q_INVOKABLE void setIndexVideo(bool value);

    // What every archive scan starts from (no exclusions yet).
    ScanConfiguration scanConfiguration() const;

    UserDefaults& defaults() { return defaults_; }

Q_SIGNALS:
    // The settings could not be written: what to tell the user, once a session.
    void saveFailed(const QString& message);
    void indexedExtensionsChanged();
    void previewQualityChanged();
    void editorBundleIDChanged();
    void browseSortChanged();
    void browseMediaTypeChanged();
    void remoteHostNameChanged();
    void remoteKeepAwakeChanged();

private:
    void load();

    UserDefaults defaults_;
    std::set<std::string> indexedExtensions_ = defaultExtensions();
    PreviewQuality previewQuality_ = PreviewQuality::low;
    std::optional<QString> editorBundleID_;
    PhotoSort browseSort_ = PhotoSort::relevance;
    MediaFilter browseMediaType_ = MediaFilter::all;
    std::optional<QString> remoteHostName_;
    RemoteKeepAwakeMode remoteKeepAwake_ = RemoteKeepAwakeMode::onPower;
    bool saveFailureTold_ = false;
};

#undef PAX_APP_SETTING

}  // namespace pax
