/*
 * Turns the application settings and the library's repair state into texts, lists and flags for
 * the page, and passes the user's edits back. It keeps no copy of a setting: the getters read the
 * window's settings or library when asked. The constructor relays the change signals of both, so
 * bound views read again after an edit made here or elsewhere.
 */
#include "Shell/IndexingSettingsModel.h"

#include "Shell/SettingsLibrary.h"
#include "Shell/SettingsWindowModel.h"
#include "Sources/ArchiveTree.h"
#include "Sources/MediaFileTypes.h"
#include "Store/AppSettings.h"

#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <set>

namespace pax {

namespace {

// The set puts the table into ascending byte order, so the page's order doesn't depend on how the
// table iterates.
QStringList sortedList(const MediaFileTypes::Table& table) {
    const std::set<std::string> sorted(table.begin(), table.end());
    QStringList list;
    for (const auto& extension : sorted) list << QString::fromStdString(extension);
    return list;
}

QVariantMap group(const char* title, const MediaFileTypes::Table& table) {
    return {{QStringLiteral("title"), QString::fromLatin1(title)},
            {QStringLiteral("extensions"), sortedList(table)}};
}

}  // namespace

// Keeps a reference to the window model, which must outlive this one. Naming this object as the
// receiver ends the connections when it is destroyed.
IndexingSettingsModel::IndexingSettingsModel(SettingsWindowModel& window) : window_(window) {
    auto* settings = window_.settings();
    auto& library = window_.library();
    // Video indexing decides both whether the video group is listed and whether repair is allowed,
    // so one change raises two signals.
    connect(settings, &AppSettings::indexVideoChanged, this, [this] {
        Q_EMIT formatGroupsChanged();
        Q_EMIT repairChanged();
    });
    connect(settings, &AppSettings::indexedExtensionsChanged, this,
            &IndexingSettingsModel::formatGroupsChanged);
    connect(settings, &AppSettings::videoFrameCapChanged, this, &IndexingSettingsModel::frameCapChanged);
    connect(&library, &SettingsLibrary::failedBRAWCountChanged, this, &IndexingSettingsModel::repairChanged);
    connect(&library, &SettingsLibrary::brawSDKAvailableChanged, this, &IndexingSettingsModel::repairChanged);
}

IndexingSettingsModel::~IndexingSettingsModel() = default;

QVariantList IndexingSettingsModel::formatGroups() const {
    QVariantList groups{group("RAW", MediaFileTypes::rawExtensions()),
                        group("Other images", MediaFileTypes::imageExtensions())};
    if (window_.settings()->indexVideo()) groups.append(group("Video", MediaFileTypes::videoExtensions()));
    return groups;
}

QString IndexingSettingsModel::enabledFormatsText() const {
    return QStringLiteral("%1 formats enabled").arg(window_.settings()->indexedExtensions().size());
}

QString IndexingSettingsModel::frameCapLabel() const {
    return QStringLiteral("Up to %1 frames per video").arg(window_.settings()->videoFrameCap());
}

QString IndexingSettingsModel::framesText() const {
    // At four thumbnails a minute the cap is met after cap / 4 minutes: the highest cap, 120, at
    // 30 minutes of video and the lowest, 12, at 3.
    return QStringLiteral(
               "Pulls %1 tiny thumbnails per minute of video (capped at %2) and makes each clip searchable "
               "by "
               "any frame. Pick which video formats below. Applies on the next index or re-index.")
        .arg(framesPerMinute)
        .arg(window_.settings()->videoFrameCap());
}

bool IndexingSettingsModel::showRepair() const {
    return window_.library().failedBRAWCount() >= 1;
}

QString IndexingSettingsModel::repairTitle() const {
    const auto count = window_.library().failedBRAWCount();
    return formattedCount(count) + QStringLiteral(" BRAW file") +
           (count == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" need repair");
}

QString IndexingSettingsModel::repairText() const {
    if (window_.library().brawSDKAvailable())
        return QStringLiteral(
            "Paxellon found these files but could not decode them. Other formats continue indexing "
            "normally. Retry only these saved files—no full folder scan is needed.");
    return QStringLiteral(
        "Blackmagic RAW decoding is unavailable in this installation. Other formats continue indexing "
        "normally. Reinstall or update Paxellon, or install compatible Blackmagic RAW support, then retry "
        "these saved files.");
}

bool IndexingSettingsModel::showGetBRAWSupport() const {
    return !window_.library().brawSDKAvailable();
}

// Depends on video indexing alone, not on the decoder: while the decoder is unavailable the page
// can offer the support link and still allow a retry.
bool IndexingSettingsModel::canRepair() const {
    return window_.settings()->indexVideo();
}

QString IndexingSettingsModel::brawSupportAddress() {
    return QStringLiteral("https://www.blackmagicdesign.com/products/blackmagicraw");
}

// Writes the setting first, then handles what follows from it. Switching off also ends video
// transcription and returns before any rescan offer; switching on raises the offer only if the
// library has archives to rescan.
void IndexingSettingsModel::indexVideoToggled(bool on) {
    auto* settings = window_.settings();
    auto& library = window_.library();
    settings->setIndexVideo(on);
    if (!on) {
        library.setTranscribeVideo(false);
        return;
    }
    if (library.hasArchivesToRescan()) window_.setOfferVideoRescan(true);
}

void IndexingSettingsModel::transcribeToggled(bool on) {
    // The store saves the settings and starts or stops the transcription.
    window_.library().setTranscribeVideo(on);
}

void IndexingSettingsModel::frameCapModified(int value) {
    auto* settings = window_.settings();
    // Clamped because the caller may pass any integer: 200 is stored as 120 and 5 as 12. Values in
    // range are kept as given, not rounded to frameCapStep.
    settings->setVideoFrameCap(std::clamp(value, frameCapMinimum, frameCapMaximum));
    settings->save();
}

void IndexingSettingsModel::extensionToggled(const QString& extension, bool on) {
    window_.settings()->setExtension(extension, on);
}

void IndexingSettingsModel::resetExtensions() {
    window_.settings()->resetIndexedExtensions();
}

void IndexingSettingsModel::repair() {
    // Checked again here because QML can invoke this whatever state its button shows.
    if (canRepair()) window_.library().repairBRAWIndexing();
}

}  // namespace pax
