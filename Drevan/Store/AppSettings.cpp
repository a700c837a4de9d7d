#include "Store/AppSettings.h"

#include <optional>

namespace pax {

namespace {

std::optional<PreviewQuality> previewQualityFromText(const QString& text) {
    if (text == QLatin1String("low")) return PreviewQuality::low;
    if (text == QLatin1String("standard")) return PreviewQuality::standard;
    if (text == QLatin1String("high")) return PreviewQuality::high;
    return std::nullopt;
}

template <class T, class Signal>
void assign(AppSettings* settings, T& field, const T& value, Signal signal) {
    if (field == value) return;
    field = value;
    Q_EMIT(settings->*signal)();
}

}  // namespace

AppSettings::AppSettings(UserDefaults defaults, QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)) {
    transcribeVideo_ = defaults_.boolValue("transcribeVideo", false);
    if (const auto quality = defaults_.stringValue("previewQuality")) {
        previewQuality_ =
            previewQualityFromText(QString::fromStdString(*quality)).value_or(PreviewQuality::low);
    }
    previewUpgradeEnabled_ = defaults_.boolValue("previewUpgradeEnabled", true);
    previewUpgradePaused_ = defaults_.boolValue("previewUpgradePaused", false);
    stackingLeniency_ = defaults_.doubleValue("stackingLeniency", 0.65);
    autoResumeOnOpen_ = defaults_.boolValue("autoResumeOnOpen", true);
    autoScanNewOnOpen_ = defaults_.boolValue("autoScanNewOnOpen", false);
    indexVideo_ = defaults_.boolValue("indexVideo", false);
    videoFrameCap_ = defaults_.integerValue("videoFrameCap", 60);
    photosNetworkFetch_ = defaults_.boolValue("photosNetworkFetch", true);
}

QString AppSettings::previewQualityText() const {
    switch (previewQuality_) {
        case PreviewQuality::low:
            return QStringLiteral("low");
        case PreviewQuality::standard:
            return QStringLiteral("standard");
        case PreviewQuality::high:
            return QStringLiteral("high");
    }
    return QStringLiteral("low");
}

void AppSettings::setTranscribeVideo(bool value) {
    assign(this, transcribeVideo_, value, &AppSettings::transcribeVideoChanged);
}
void AppSettings::setPreviewQuality(PreviewQuality value) {
    assign(this, previewQuality_, value, &AppSettings::previewQualityChanged);
}
void AppSettings::setPreviewQualityText(const QString& value) {
    if (const auto quality = previewQualityFromText(value)) setPreviewQuality(*quality);
}
void AppSettings::setPreviewUpgradeEnabled(bool value) {
    assign(this, previewUpgradeEnabled_, value, &AppSettings::previewUpgradeEnabledChanged);
}
void AppSettings::setPreviewUpgradePaused(bool value) {
    assign(this, previewUpgradePaused_, value, &AppSettings::previewUpgradePausedChanged);
}
void AppSettings::setStackingLeniency(double value) {
    assign(this, stackingLeniency_, value, &AppSettings::stackingLeniencyChanged);
}
void AppSettings::setAutoResumeOnOpen(bool value) {
    assign(this, autoResumeOnOpen_, value, &AppSettings::autoResumeOnOpenChanged);
}
void AppSettings::setAutoScanNewOnOpen(bool value) {
    assign(this, autoScanNewOnOpen_, value, &AppSettings::autoScanNewOnOpenChanged);
}
void AppSettings::setIndexVideo(bool value) {
    assign(this, indexVideo_, value, &AppSettings::indexVideoChanged);
}
void AppSettings::setVideoFrameCap(qint64 value) {
    assign(this, videoFrameCap_, value, &AppSettings::videoFrameCapChanged);
}
void AppSettings::setPhotosNetworkFetch(bool value) {
    assign(this, photosNetworkFetch_, value, &AppSettings::photosNetworkFetchChanged);
}

void AppSettings::save() {
    defaults_.setDouble("stackingLeniency", stackingLeniency_);
    defaults_.setString("previewQuality", previewQualityText().toStdString());
    defaults_.setBool("autoResumeOnOpen", autoResumeOnOpen_);
    defaults_.setBool("autoScanNewOnOpen", autoScanNewOnOpen_);
    defaults_.setBool("indexVideo", indexVideo_);
    defaults_.setBool("transcribeVideo", transcribeVideo_);
    defaults_.setBool("photosNetworkFetch", photosNetworkFetch_);
    defaults_.setInteger("videoFrameCap", videoFrameCap_);
    defaults_.setBool("previewUpgradeEnabled", previewUpgradeEnabled_);
    defaults_.setBool("previewUpgradePaused", previewUpgradePaused_);
}

}  // namespace pax
