#pragma once

// The application's preferences that the library store reads, over the user
// defaults: one property per setting, each stored under a key spelled like its
// name. Setting an equal value changes nothing and notifies nobody; setters
// never write the user defaults, save() does. Main thread only.

#include "Platform/UserDefaults.h"

#include <QObject>
#include <QString>

#include <cstdint>

namespace pax {

enum class PreviewQuality { low, standard, high };

class AppSettings final : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        bool transcribeVideo READ transcribeVideo WRITE setTranscribeVideo NOTIFY transcribeVideoChanged)
    Q_PROPERTY(QString previewQuality READ previewQualityText WRITE setPreviewQualityText NOTIFY
                   previewQualityChanged)
    Q_PROPERTY(bool previewUpgradeEnabled READ previewUpgradeEnabled WRITE setPreviewUpgradeEnabled NOTIFY
                   previewUpgradeEnabledChanged)
    Q_PROPERTY(bool previewUpgradePaused READ previewUpgradePaused WRITE setPreviewUpgradePaused NOTIFY
                   previewUpgradePausedChanged)
    Q_PROPERTY(double stackingLeniency READ stackingLeniency WRITE setStackingLeniency NOTIFY
                   stackingLeniencyChanged)
    Q_PROPERTY(
        bool autoResumeOnOpen READ autoResumeOnOpen WRITE setAutoResumeOnOpen NOTIFY autoResumeOnOpenChanged)
    Q_PROPERTY(bool autoScanNewOnOpen READ autoScanNewOnOpen WRITE setAutoScanNewOnOpen NOTIFY
                   autoScanNewOnOpenChanged)
    Q_PROPERTY(bool indexVideo READ indexVideo WRITE setIndexVideo NOTIFY indexVideoChanged)
    Q_PROPERTY(qint64 videoFrameCap READ videoFrameCap WRITE setVideoFrameCap NOTIFY videoFrameCapChanged)
    Q_PROPERTY(bool photosNetworkFetch READ photosNetworkFetch WRITE setPhotosNetworkFetch NOTIFY
                   photosNetworkFetchChanged)

public:
    // Loads every setting from `defaults` (absent or unreadable values take
    // their defaults).
    explicit AppSettings(UserDefaults defaults = UserDefaults::standard(), QObject* parent = nullptr);

    bool transcribeVideo() const { return transcribeVideo_; }
    PreviewQuality previewQuality() const { return previewQuality_; }
    QString previewQualityText() const;
    bool previewUpgradeEnabled() const { return previewUpgradeEnabled_; }
    bool previewUpgradePaused() const { return previewUpgradePaused_; }
    double stackingLeniency() const { return stackingLeniency_; }
    bool autoResumeOnOpen() const { return autoResumeOnOpen_; }
    bool autoScanNewOnOpen() const { return autoScanNewOnOpen_; }
    bool indexVideo() const { return indexVideo_; }
    qint64 videoFrameCap() const { return videoFrameCap_; }
    bool photosNetworkFetch() const { return photosNetworkFetch_; }

    void setTranscribeVideo(bool value);
    void setPreviewQuality(PreviewQuality value);
    void setPreviewQualityText(const QString& value);
    void setPreviewUpgradeEnabled(bool value);
    void setPreviewUpgradePaused(bool value);
    void setStackingLeniency(double value);
    void setAutoResumeOnOpen(bool value);
    void setAutoScanNewOnOpen(bool value);
    void setIndexVideo(bool value);
    void setVideoFrameCap(qint64 value);
    void setPhotosNetworkFetch(bool value);

    // Writes the settings above into the user defaults (the two upgrade flags
    // are kept by their own writers and are not written here).
    void save();

    UserDefaults& defaults() { return defaults_; }

Q_SIGNALS:
    void transcribeVideoChanged();
    void previewQualityChanged();
    void previewUpgradeEnabledChanged();
    void previewUpgradePausedChanged();
    void stackingLeniencyChanged();
    void autoResumeOnOpenChanged();
    void autoScanNewOnOpenChanged();
    void indexVideoChanged();
    void videoFrameCapChanged();
    void photosNetworkFetchChanged();

private:
    UserDefaults defaults_;
    bool transcribeVideo_ = false;
    PreviewQuality previewQuality_ = PreviewQuality::low;
    bool previewUpgradeEnabled_ = true;
    bool previewUpgradePaused_ = false;
    double stackingLeniency_ = 0.65;
    bool autoResumeOnOpen_ = true;
    bool autoScanNewOnOpen_ = false;
    bool indexVideo_ = false;
    qint64 videoFrameCap_ = 60;
    bool photosNetworkFetch_ = true;
};

}  // namespace pax
