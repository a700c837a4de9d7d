/*
 * Reads the preferences into fields once, at construction, and writes them back as a whole on
 * request. load() fills the fields directly, without signals, and save() mirrors it key by key, so
 * a new setting needs a line in both or it will not survive a restart. In between, setters
 * compare, assign and then emit, and what they change reaches the user defaults when save() runs.
 * Enumerations travel as raw texts to the views and the store; an unknown text is ignored by a
 * setter and replaced by a fallback on load. The extension set and the video switch are separate
 * fields that setIndexVideo() adjusts together and scanConfiguration() combines.
 */
#include "Store/AppSettings.h"

#include "Platform/Error.h"
#include "Platform/ErrorText.h"
#include "Platform/Logging.h"
#include "Sources/MediaFileTypes.h"

#include <algorithm>
#include <array>

namespace pax {

namespace {

// One table serves both directions, so the stored text and the parsed text cannot drift apart. The
// names are stored values: renaming one makes an existing setting load as the fallback.
constexpr std::array<std::pair<RemoteKeepAwakeMode, std::string_view>, 3> keepAwakeNames{{
    {RemoteKeepAwakeMode::onPower, "onPower"},
    {RemoteKeepAwakeMode::always, "always"},
    {RemoteKeepAwakeMode::never, "never"},
}};

// Changes only the ASCII letters and ignores the locale: 'Q' (81) becomes 81 - 65 + 97 = 113, 'q'.
// Other bytes pass unchanged, so multi-byte UTF-8 characters stay intact.
std::string lowercased(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return text;
}

// Copies the table into a set on each call, which gives the callers quick lookups; hold the result
// in a local when looping.
std::set<std::string> videoExtensionSet() {
    const auto& table = MediaFileTypes::videoExtensions();
    return {table.begin(), table.end()};
}

// A std::set iterates in order, so equal sets are always stored as the same list.
std::vector<std::string> sortedList(const std::set<std::string>& set) {
    return {set.begin(), set.end()};
}

// Falls back in two cases: no text under the key, or a text that `parse` does not know. The bad
// stored text is left in place until the next save() overwrites it.
template <class T>
T enumFromStored(const UserDefaults& defaults, const char* key, T fallback,
                 std::optional<T> (*parse)(std::string_view)) {
    const auto text = defaults.stringValue(key);
    if (!text) return fallback;
    return parse(*text).value_or(fallback);
}

// Compares against rawValue() instead of repeating the names, and the match is case-sensitive. A
// new quality has to join this list, or its stored text would load as the fallback.
std::optional<PreviewQuality> previewQualityFromExactText(std::string_view text) {
    for (const auto quality : {PreviewQuality::low, PreviewQuality::standard, PreviewQuality::high}) {
        if (rawValue(quality) == text) return quality;
    }
    return std::nullopt;
}

// Keeps "no value" apart from a text: a missing key gives nullopt, which save() turns back into a
// missing key.
std::optional<QString> optionalText(const UserDefaults& defaults, const char* key) {
    const auto text = defaults.stringValue(key);
    if (!text) return std::nullopt;
    return QString::fromStdString(*text);
}

}  // namespace

std::string_view rawValue(RemoteKeepAwakeMode mode) {
    for (const auto& [value, name] : keepAwakeNames) {
        if (value == mode) return name;
    }
    // Reached only for a value outside the table; it names the same mode that load() falls back
    // to.
    return "onPower";
}

std::optional<RemoteKeepAwakeMode> remoteKeepAwakeModeFromRawValue(std::string_view text) {
    for (const auto& [value, name] : keepAwakeNames) {
        if (name == text) return value;
    }
    return std::nullopt;
}

int previewLongestEdge(PreviewQuality quality) {
    // Each level adds 128 pixels to a base of 256, so the result depends on the order of the
    // enumerators: standard, with the underlying value 1, gives 256 + 128 = 384.
    return 256 + 128 * int(quality);
}

QString summary(PreviewQuality quality) {
    QString phrase;
    // There is no default branch: a value outside the three leaves the phrase empty, and the text
    // then ends after the last dot.
    switch (quality) {
        case PreviewQuality::low:
            phrase = QStringLiteral("compact storage.");
            break;
        case PreviewQuality::standard:
            phrase = QStringLiteral("balanced detail and storage.");
            break;
        case PreviewQuality::high:
            phrase = QStringLiteral("more detail for larger previews.");
            break;
    }
    return QStringLiteral("Up to ") + QString::number(previewLongestEdge(quality)) +
           QStringLiteral(" px \u00B7 ") + QStringLiteral("AVIF") + QStringLiteral(" \u00B7 ") + phrase;
}

const std::set<std::string>& AppSettings::defaultExtensions() {
    // Built on the first call and kept from then on, so the returned reference stays valid. The
    // set also merges an extension that appears in both tables.
    static const std::set<std::string> extensions = [] {
        std::set<std::string> set(MediaFileTypes::rawExtensions().begin(),
                                  MediaFileTypes::rawExtensions().end());
        set.insert(MediaFileTypes::imageExtensions().begin(), MediaFileTypes::imageExtensions().end());
        return set;
    }();
    return extensions;
}

// The fields are assigned without signals during construction, so whoever connects later must read
// the current values first.
AppSettings::AppSettings(UserDefaults defaults, QObject* parent)
    : QObject(parent), defaults_(std::move(defaults)) {
    load();
}

void AppSettings::load() {
    auto& d = defaults_;
    std::set<std::string> extensions;
    if (const auto stored = d.stringListValue("indexedExtensions")) {
        // Lower-casing on the way into the set merges entries that differ only in case, such as
        // "ABC" and "abc".
        for (const auto& item : *stored) extensions.insert(lowercased(item));
    }
    // A missing list and an empty one are treated alike: both give the default extensions.
    if (extensions.empty()) extensions = defaultExtensions();

    // Read ahead of the other fields because both extension upgrades below depend on it.
    const bool video = d.boolValue("indexVideo", false);
    // Adds one extension to the list of a user who already indexes video. The list is written
    // here, at once, because the flag keeps this block from running again.
    if (!d.contains(brawUpgradeKey)) {
        if (video) {
            extensions.insert("braw");
            d.setStringList("indexedExtensions", sortedList(extensions));
        }
        // Set even when video is off. Nothing is lost by that, since switching video on later adds
        // the whole video list if none of it is present.
        d.setBool(brawUpgradeKey, true);
    }
    // Works on the set the previous upgrade may have extended, so the list written here contains
    // both additions.
    if (!d.contains(professionalVideoUpgradeKey)) {
        if (video) {
            const auto& containers = MediaFileTypes::containerVideoExtensions();
            extensions.insert(containers.begin(), containers.end());
            d.setStringList("indexedExtensions", sortedList(extensions));
        }
        d.setBool(professionalVideoUpgradeKey, true);
    }
    indexedExtensions_ = std::move(extensions);

    showDuplicates_ = d.boolValue("showDuplicates", showDuplicatesDefault);
    burstStacking_ = d.boolValue("burstStacking", burstStackingDefault);
    stackingLeniency_ = d.doubleValue("stackingLeniency", stackingLeniencyDefault);
    ignoreNonCameraImages_ = d.boolValue("ignoreNonCameraImages", ignoreNonCameraImagesDefault);
    previewQuality_ = enumFromStored(d, "previewQuality", PreviewQuality::low, &previewQualityFromExactText);
    editorBundleID_ = optionalText(d, "editorBundleID");
    autoResumeOnOpen_ = d.boolValue("autoResumeOnOpen", autoResumeOnOpenDefault);
    autoScanNewOnOpen_ = d.boolValue("autoScanNewOnOpen", autoScanNewOnOpenDefault);
    searchRelevance_ = d.doubleValue("searchRelevance", searchRelevanceDefault);

    const std::int64_t storedLimit = d.integerValue("storageLimitGB", storageLimitGBDefault);
    // The range is applied on load; the setter takes its value as given.
    storageLimitGB_ = std::clamp<std::int64_t>(storedLimit, 5, 250);
    if (!d.contains(storageBaselineKey)) {
        // Raises small limits once: a stored 20 becomes 50, while a stored 400 has been clamped to
        // 250 and stays there. After the flag is set, a limit of 20 chosen by the user loads as
        // 20.
        if (storedLimit <= 50) storageLimitGB_ = 50;
        d.setInteger("storageLimitGB", storageLimitGB_);
        d.setBool(storageBaselineKey, true);
    }

    indexVideo_ = video;
    transcribeVideo_ = d.boolValue("transcribeVideo", transcribeVideoDefault);
    photosNetworkFetch_ = d.boolValue("photosNetworkFetch", photosNetworkFetchDefault);
    videoFrameCap_ = d.integerValue("videoFrameCap", videoFrameCapDefault);
    browseTileSize_ = d.doubleValue("browseTileSize", browseTileSizeDefault);
    browseFitImages_ = d.boolValue("browseFitImages", false);
    previewUpgradeEnabled_ = d.boolValue("previewUpgradeEnabled", previewUpgradeEnabledDefault);
    previewUpgradePaused_ = d.boolValue("previewUpgradePaused", previewUpgradePausedDefault);
    browseSort_ = enumFromStored(d, "browseSort", PhotoSort::relevance, &photoSortFromRawValue);
    browseMediaType_ = enumFromStored(d, "browseMediaType", MediaFilter::all, &mediaFilterFromRawValue);
    includePhotosLibrary_ = d.boolValue("includePhotosLibrary", includePhotosLibraryDefault);
    remoteHostEnabled_ = d.boolValue("remoteHostEnabled", remoteHostEnabledDefault);
    remoteHostName_ = optionalText(d, "remoteHostName");
    remoteDiscoverable_ = d.boolValue("remoteDiscoverable", remoteDiscoverableDefault);
    remoteSharePhotosLibrary_ = d.boolValue("remoteSharePhotosLibrary", remoteSharePhotosLibraryDefault);
    remoteHostPort_ = d.integerValue("remoteHostPort", remoteHostPortDefault);
    remoteRelayEnabled_ = d.boolValue("remoteRelayEnabled", remoteRelayEnabledDefault);
    remoteKeepAwake_ =
        enumFromStored(d, "remoteKeepAwake", RemoteKeepAwakeMode::onPower, &remoteKeepAwakeModeFromRawValue);
    remoteShowMenuBarItem_ = d.boolValue("remoteShowMenuBarItem", remoteShowMenuBarItemDefault);
}

QStringList AppSettings::indexedExtensionList() const {
    QStringList list;
    for (const auto& extension : indexedExtensions_) list << QString::fromStdString(extension);
    return list;
}

QString AppSettings::previewQualityText() const {
    return QString::fromLatin1(rawValue(previewQuality_));
}
QString AppSettings::browseSortText() const {
    return QString::fromLatin1(rawValue(browseSort_));
}
QString AppSettings::browseMediaTypeText() const {
    return QString::fromLatin1(rawValue(browseMediaType_));
}
QString AppSettings::remoteKeepAwakeText() const {
    return QString::fromLatin1(rawValue(remoteKeepAwake_));
}

void AppSettings::setIndexedExtensions(const std::set<std::string>& value) {
    if (indexedExtensions_ == value) return;
    // Assigned before the signal, so a directly connected slot that reads the setting sees the new
    // value. The other setters keep the same order.
    indexedExtensions_ = value;
    Q_EMIT indexedExtensionsChanged();
}
void AppSettings::setPreviewQuality(PreviewQuality value) {
    if (previewQuality_ == value) return;
    previewQuality_ = value;
    Q_EMIT previewQualityChanged();
}
void AppSettings::setPreviewQualityText(const QString& value) {
    // An unknown text is dropped without a signal, and the current quality stays.
    if (const auto quality = previewQualityFromExactText(value.toStdString())) setPreviewQuality(*quality);
}
void AppSettings::setEditorBundleID(const std::optional<QString>& value) {
    if (editorBundleID_ == value) return;
    editorBundleID_ = value;
    Q_EMIT editorBundleIDChanged();
}
void AppSettings::setEditorBundleIDText(const QString& value) {
    // Views cannot express an absent text, so an empty one stands for it; the next save() then
    // removes the key.
    setEditorBundleID(value.isEmpty() ? std::nullopt : std::optional<QString>(value));
}
void AppSettings::setBrowseSort(PhotoSort value) {
    if (browseSort_ == value) return;
    browseSort_ = value;
    Q_EMIT browseSortChanged();
}
void AppSettings::setBrowseSortText(const QString& value) {
    if (const auto sort = photoSortFromRawValue(value.toStdString())) setBrowseSort(*sort);
}
void AppSettings::setBrowseMediaType(MediaFilter value) {
    if (browseMediaType_ == value) return;
    browseMediaType_ = value;
    Q_EMIT browseMediaTypeChanged();
}
void AppSettings::setBrowseMediaTypeText(const QString& value) {
    if (const auto filter = mediaFilterFromRawValue(value.toStdString())) setBrowseMediaType(*filter);
}
void AppSettings::setRemoteHostName(const std::optional<QString>& value) {
    if (remoteHostName_ == value) return;
    remoteHostName_ = value;
    Q_EMIT remoteHostNameChanged();
}
void AppSettings::setRemoteHostNameText(const QString& value) {
    setRemoteHostName(value.isEmpty() ? std::nullopt : std::optional<QString>(value));
}
void AppSettings::setRemoteKeepAwake(RemoteKeepAwakeMode value) {
    if (remoteKeepAwake_ == value) return;
    remoteKeepAwake_ = value;
    Q_EMIT remoteKeepAwakeChanged();
}
void AppSettings::setRemoteKeepAwakeText(const QString& value) {
    if (const auto mode = remoteKeepAwakeModeFromRawValue(value.toStdString())) setRemoteKeepAwake(*mode);
}

void AppSettings::save() {
    auto& d = defaults_;
    // Removing the key, not storing an empty text, is what makes optionalText() return nullopt on
    // the next load.
    auto writeOptional = [&d](const char* key, const std::optional<QString>& value) {
        if (value)
            d.setString(key, value->toStdString());
        else
            d.remove(key);
    };
    d.setStringList("indexedExtensions", sortedList(indexedExtensions_));
    d.setBool("showDuplicates", showDuplicates_);
    d.setBool("burstStacking", burstStacking_);
    d.setDouble("stackingLeniency", stackingLeniency_);
    d.setBool("ignoreNonCameraImages", ignoreNonCameraImages_);
    d.setString("previewQuality", std::string(rawValue(previewQuality_)));
    writeOptional("editorBundleID", editorBundleID_);
    d.setBool("autoResumeOnOpen", autoResumeOnOpen_);
    d.setBool("autoScanNewOnOpen", autoScanNewOnOpen_);
    d.setDouble("searchRelevance", searchRelevance_);
    d.setDouble("browseTileSize", browseTileSize_);
    d.setBool("browseFitImages", browseFitImages_);
    d.setInteger("storageLimitGB", storageLimitGB_);
    d.setBool("indexVideo", indexVideo_);
    d.setBool("transcribeVideo", transcribeVideo_);
    d.setBool("photosNetworkFetch", photosNetworkFetch_);
    d.setInteger("videoFrameCap", videoFrameCap_);
    d.setBool("previewUpgradeEnabled", previewUpgradeEnabled_);
    d.setBool("previewUpgradePaused", previewUpgradePaused_);
    d.setString("browseSort", std::string(rawValue(browseSort_)));
    d.setString("browseMediaType", std::string(rawValue(browseMediaType_)));
    d.setBool("includePhotosLibrary", includePhotosLibrary_);
    d.setBool("remoteHostEnabled", remoteHostEnabled_);
    writeOptional("remoteHostName", remoteHostName_);
    d.setBool("remoteDiscoverable", remoteDiscoverable_);
    d.setBool("remoteSharePhotosLibrary", remoteSharePhotosLibrary_);
    d.setInteger("remoteHostPort", remoteHostPort_);
    d.setBool("remoteRelayEnabled", remoteRelayEnabled_);
    d.setString("remoteKeepAwake", std::string(rawValue(remoteKeepAwake_)));
    d.setBool("remoteShowMenuBarItem", remoteShowMenuBarItem_);
    try {
        // The calls above hand over the values; a standard exception from this step is caught, so
        // callers of save() carry on with the fields unchanged.
        d.sync();
    } catch (const std::exception& error) {
        // Logged on each failure, ahead of the check that limits the message to the user.
        qCWarning(lcStore) << "the settings could not be saved:" << error.what();
        if (saveFailureTold_) return;
        saveFailureTold_ = true;
        QString message = QStringLiteral("Your settings couldn\u2019t be saved.");
        // Only a full disk adds its own explanation to the message; other errors appear in the log
        // alone.
        if (isDiskFull(error)) message += QLatin1Char(' ') + userText(error);
        Q_EMIT saveFailed(message +
                          QStringLiteral(" Until they can be, the changes you make last only until you "
                                         "quit Paxellon."));
    }
}

// Goes through the setters so that views hear of each value that really changes, and saves once at
// the end. The enumeration defaults are also spelled in load() and in the header's initializers,
// so a new default has to be changed in all three.
void AppSettings::resetToDefaults() {
    setIndexedExtensions(defaultExtensions());
    setShowDuplicates(showDuplicatesDefault);
    setBurstStacking(burstStackingDefault);
    setStackingLeniency(stackingLeniencyDefault);
    setIgnoreNonCameraImages(ignoreNonCameraImagesDefault);
    setPreviewQuality(PreviewQuality::low);
    setEditorBundleID(std::nullopt);
    setAutoResumeOnOpen(autoResumeOnOpenDefault);
    setAutoScanNewOnOpen(autoScanNewOnOpenDefault);
    setSearchRelevance(searchRelevanceDefault);
    setStorageLimitGB(storageLimitGBDefault);
    // Uses the plain field setter: setIndexVideo() would also edit the extension list and save
    // halfway through the reset.
    setIndexVideoField(indexVideoDefault);
    setTranscribeVideo(transcribeVideoDefault);
    setPhotosNetworkFetch(photosNetworkFetchDefault);
    setVideoFrameCap(videoFrameCapDefault);
    setBrowseTileSize(browseTileSizeDefault);
    setBrowseFitImages(browseFitImagesDefault);
    setPreviewUpgradeEnabled(previewUpgradeEnabledDefault);
    setPreviewUpgradePaused(previewUpgradePausedDefault);
    setBrowseSort(PhotoSort::relevance);
    setBrowseMediaType(MediaFilter::all);
    setIncludePhotosLibrary(includePhotosLibraryDefault);
    setRemoteHostEnabled(remoteHostEnabledDefault);
    setRemoteHostName(std::nullopt);
    setRemoteDiscoverable(remoteDiscoverableDefault);
    setRemoteSharePhotosLibrary(remoteSharePhotosLibraryDefault);
    setRemoteHostPort(remoteHostPortDefault);
    setRemoteRelayEnabled(remoteRelayEnabledDefault);
    setRemoteKeepAwake(RemoteKeepAwakeMode::onPower);
    setRemoteShowMenuBarItem(remoteShowMenuBarItemDefault);
    save();
}

void AppSettings::setExtension(const QString& extension, bool enabled) {
    // Edits a copy because setIndexedExtensions() compares with the field; changing the field
    // directly would make both equal and suppress the signal.
    auto set = indexedExtensions_;
    const auto lower = lowercased(extension.toStdString());
    if (enabled)
        set.insert(lower);
    else
        set.erase(lower);
    setIndexedExtensions(set);
    save();
}

void AppSettings::resetIndexedExtensions() {
    auto set = defaultExtensions();
    // The video switch itself is left as it is; it only decides whether the video extensions join
    // the defaults.
    if (indexVideo_) {
        const auto video = videoExtensionSet();
        set.insert(video.begin(), video.end());
    }
    setIndexedExtensions(set);
    save();
}

void AppSettings::setIndexVideo(bool value) {
    // Emitted before the extension list is adjusted, so a slot on this signal still sees the old
    // list; the list has its own signal.
    setIndexVideoField(value);
    auto set = indexedExtensions_;
    const auto video = videoExtensionSet();
    if (value) {
        const bool anyThere = std::any_of(video.begin(), video.end(), [&set](const std::string& extension) {
            return set.contains(extension);
        });
        // A single video extension already in the set counts as the user's own choice and is kept
        // as it is. After switching off, which removes them all, switching on again brings back
        // the full list.
        if (!anyThere) set.insert(video.begin(), video.end());
    } else {
        for (const auto& extension : video) set.erase(extension);
    }
    setIndexedExtensions(set);
    save();
}

ScanConfiguration AppSettings::scanConfiguration() const {
    ScanConfiguration configuration;
    const auto video = videoExtensionSet();
    for (const auto& extension : indexedExtensions_) {
        // setExtension() can add a video extension while video is off. It stays in the settings
        // but does not reach the scan until the switch is on.
        if (!indexVideo_ && video.contains(extension)) continue;
        // Lower-cased again because setIndexedExtensions() takes its set unchanged, unlike load()
        // and setExtension().
        configuration.allowedExtensions.insert(lowercased(extension));
    }
    const auto& skipped = MediaFileTypes::skippedFolderNames();
    configuration.ignoredDirectoryNames = {skipped.begin(), skipped.end()};
    configuration.ignoreNonCameraImages = ignoreNonCameraImages_;
    return configuration;
}

}  // namespace pax
