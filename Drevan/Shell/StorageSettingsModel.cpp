/*
 * Turns the settings window's storage limit and data size into the numbers and labels that the
 * page shows. Nothing is cached: each getter reads the window or its settings again, and one
 * signal tells the page to re-read them all when either source changes.
 */
#include "Shell/StorageSettingsModel.h"

#include "Platform/ByteCount.h"
#include "Shell/SettingsWindowModel.h"
#include "Store/AppSettings.h"

#include <algorithm>

namespace pax {

StorageSettingsModel::StorageSettingsModel(SettingsWindowModel& window) : window_(window) {
    connect(window_.settings(), &AppSettings::storageLimitGBChanged, this, &StorageSettingsModel::changed);
    connect(&window_, &SettingsWindowModel::appDataBytesChanged, this, &StorageSettingsModel::changed);
}

StorageSettingsModel::~StorageSettingsModel() = default;

QString StorageSettingsModel::usageText() const {
    return formattedByteCount(window_.appDataBytes());
}

// The lower bound of one byte keeps a limit of zero from dividing by zero. With a 50 GB limit, 25
// GB gives 0.5 and 60 GB gives 1.2, cut to 1.
double StorageSettingsModel::usageFraction() const {
    const double limit = static_cast<double>(window_.settings()->storageLimitGB()) * bytesPerGigabyte;
    return std::min(static_cast<double>(window_.appDataBytes()) / std::max(limit, 1.0), 1.0);
}

// With a 50 GB limit this turns true at exactly 45,000,000,000 bytes.
bool StorageSettingsModel::nearLimit() const {
    const double limit = static_cast<double>(window_.settings()->storageLimitGB()) * bytesPerGigabyte;
    return static_cast<double>(window_.appDataBytes()) >= 0.9 * limit;
}

QString StorageSettingsModel::limitText() const {
    return QStringLiteral(
               "Previews, embeddings, and the search index — never your original files. Of a %1 GB limit.")
        .arg(window_.settings()->storageLimitGB());
}

QString StorageSettingsModel::limitLabel() const {
    return QStringLiteral("Storage limit: %1 GB").arg(window_.settings()->storageLimitGB());
}

// Values out of range are pulled in before they are stored: 3 becomes 5 and 300 becomes 250.
void StorageSettingsModel::limitModified(int gigabytes) {
    auto* settings = window_.settings();
    settings->setStorageLimitGB(std::clamp(gigabytes, limitMinimum, limitMaximum));
    settings->save();
}

}  // namespace pax
