/*
 * Backs the browsing page by translating between the stored application settings and the list
 * positions and texts the page shows. Nothing is cached: getters read through the settings window
 * on each call, and the constructor forwards the change signals of the settings, the window and
 * the library so that bindings read again. Setters write to the settings and save them, except
 * while the leniency slider moves. The window must outlive this model, which holds it by
 * reference.
 */
#include "Shell/BrowsingSettingsModel.h"

#include "Database/PhotoSort.h"
#include "Platform/ByteCount.h"
#include "Shell/SettingsLibrary.h"
#include "Shell/SettingsWindowModel.h"
#include "Sources/ArchiveTree.h"
#include "Store/AppSettings.h"
#include "Store/EditorHandOff.h"

#include <QPointer>

#include <array>

namespace pax {

namespace {

struct SortOption {
    PhotoSort sort;
    const char* label;
};

// The position in this table is the index the page sees, for the labels as well as for sortIndex
// and chooseSort, so reordering rows changes all three together.
constexpr std::array sortOptions{
    SortOption{PhotoSort::dateAddedNewest, "Date added (newest)"},
    SortOption{PhotoSort::dateAddedOldest, "Date added (oldest)"},
    SortOption{PhotoSort::captureNewest, "Date taken (newest)"},
    SortOption{PhotoSort::captureOldest, "Date taken (oldest)"},
    SortOption{PhotoSort::nameAZ, "Name (A-Z)"},
    SortOption{PhotoSort::nameZA, "Name (Z-A)"},
    SortOption{PhotoSort::largest, "Largest first"},
    SortOption{PhotoSort::smallest, "Smallest first"},
};

struct QualityOption {
    PreviewQuality quality;
    const char* label;
    // Assumed average size of one preview in bytes, used only for the storage estimate.
    std::int64_t estimatedBytes;
};

constexpr std::array qualityOptions{
    QualityOption{PreviewQuality::low, "Compact", 5'000},
    QualityOption{PreviewQuality::standard, "Standard", 9'000},
    QualityOption{PreviewQuality::high, "High", 20'000},
};

}  // namespace

BrowsingSettingsModel::BrowsingSettingsModel(SettingsWindowModel& window) : window_(window) {
    auto* settings = window_.settings();
    connect(settings, &AppSettings::browseSortChanged, this, &BrowsingSettingsModel::sortIndexChanged);
    // The estimate depends on the chosen quality as well as on the library summary, so a quality
    // change announces both.
    connect(settings, &AppSettings::previewQualityChanged, this, [this] {
        Q_EMIT qualityChanged();
        Q_EMIT estimateChanged();
    });
    connect(&window_, &SettingsWindowModel::summaryChanged, this, &BrowsingSettingsModel::estimateChanged);
    connect(&window_.library(), &SettingsLibrary::isRestackingChanged, this,
            &BrowsingSettingsModel::canRegroupChanged);
    connect(settings, &AppSettings::editorBundleIDChanged, this, &BrowsingSettingsModel::editorChanged);
}

BrowsingSettingsModel::~BrowsingSettingsModel() = default;

QStringList BrowsingSettingsModel::sortLabels() {
    QStringList labels;
    for (const auto& option : sortOptions) labels << QString::fromLatin1(option.label);
    return labels;
}

// Relevance has no row in the table, so it is shown as captureNewest, index 2, while the stored
// value stays as it is. A sort found in no row gives -1, meaning no selection.
int BrowsingSettingsModel::sortIndex() const {
    const PhotoSort stored = window_.settings()->browseSort();
    const PhotoSort shown = stored == PhotoSort::relevance ? PhotoSort::captureNewest : stored;
    for (std::size_t i = 0; i < sortOptions.size(); ++i)
        if (sortOptions[i].sort == shown) return static_cast<int>(i);
    return -1;
}

void BrowsingSettingsModel::chooseSort(int index) {
    // Checked before the cast to an unsigned index, where -1 would become a huge number.
    if (index < 0 || index >= static_cast<int>(sortOptions.size())) return;
    auto* settings = window_.settings();
    settings->setBrowseSort(sortOptions[static_cast<std::size_t>(index)].sort);
    settings->save();
}

QStringList BrowsingSettingsModel::qualityLabels() {
    QStringList labels;
    for (const auto& option : qualityOptions) labels << QString::fromLatin1(option.label);
    return labels;
}

// Falls back to the first row rather than -1, because estimateText uses the result directly as an
// array index.
int BrowsingSettingsModel::qualityIndex() const {
    const auto stored = window_.settings()->previewQuality();
    for (std::size_t i = 0; i < qualityOptions.size(); ++i)
        if (qualityOptions[i].quality == stored) return static_cast<int>(i);
    return 0;
}

QString BrowsingSettingsModel::qualitySummary() const {
    return summary(window_.settings()->previewQuality());
}

void BrowsingSettingsModel::chooseQuality(int index) {
    if (index < 0 || index >= static_cast<int>(qualityOptions.size())) return;
    auto* settings = window_.settings();
    const auto chosen = qualityOptions[static_cast<std::size_t>(index)].quality;
    // Choosing the current quality again neither writes nor saves, unlike chooseSort, which does
    // both each time.
    if (chosen == settings->previewQuality()) return;
    settings->setPreviewQuality(chosen);
    settings->save();
}

bool BrowsingSettingsModel::showEstimate() const {
    return window_.summaryPhotos() >= 1;
}

QString BrowsingSettingsModel::estimateText() const {
    const std::int64_t photos = window_.summaryPhotos();
    // The product is computed in 64 bits: 200,000 photos at 20,000 bytes make 4,000,000,000, more
    // than a 32-bit int holds.
    const auto perPreview = qualityOptions[static_cast<std::size_t>(qualityIndex())].estimatedBytes;
    return QStringLiteral("Estimated storage at this setting: ≈ ") + formattedByteCount(perPreview * photos) +
           QStringLiteral(" for ") + formattedCount(photos) +
           QStringLiteral(" photos. Existing previews currently use ") +
           formattedByteCount(window_.summaryPreviewBytes()) +
           QStringLiteral("; actual sizes vary by image.");
}

// Changes the value in the settings without saving, so a drag does not cause a save at every step;
// leniencyReleased saves once. Values outside 0 to 1 are clamped, so 1.2 is stored as 1.0.
void BrowsingSettingsModel::leniencyMoved(double value) {
    window_.settings()->setStackingLeniency(std::clamp(value, 0.0, 1.0));
}

void BrowsingSettingsModel::leniencyReleased() {
    window_.settings()->save();
}

bool BrowsingSettingsModel::canRegroup() const {
    return !window_.library().isRestacking();
}

// Starts the regroup and returns without waiting for it. The lambda takes its pointers as
// parameters because those are copied into the coroutine, whereas captures would die with the
// temporary lambda at the first suspension. The page may be gone when the regroup ends, so the
// signal is sent only if the model still exists; the library must live until then.
void BrowsingSettingsModel::regroupNow() {
    [](QPointer<BrowsingSettingsModel> self, SettingsLibrary* library) -> QCoro::Task<> {
        co_await library->regroupAllStacks();
        if (self) Q_EMIT self->regroupFinished();
    }(this, &window_.library());
}

// Tries the stored editor's name, then the desktop's default marked as such, then a fixed text. A
// stored editor whose name cannot be found falls through to the later two, while showUseDefault
// still returns true.
QString BrowsingSettingsModel::editorName() const {
    if (const auto& editor = window_.settings()->editorBundleID())
        if (auto name = window_.library().editorName(*editor)) return *name;
    // The viewer hands originals to the desktop's default application then.
    if (auto name = window_.library().defaultEditorName()) return *name + QStringLiteral(" (default)");
    return QStringLiteral("Default application");
}

bool BrowsingSettingsModel::showUseDefault() const {
    return window_.settings()->editorBundleID().has_value();
}

void BrowsingSettingsModel::useDefaultEditor() {
    auto* settings = window_.settings();
    settings->setEditorBundleID(std::nullopt);
    settings->save();
}

void BrowsingSettingsModel::chooseEditor() {
    chooseEditorEntry();
}

QCoro::Task<> BrowsingSettingsModel::chooseEditorEntry() {
    QPointer<BrowsingSettingsModel> self(this);
    const auto entry = co_await window_.library().chooseApplicationEntry();
    // The model may have been destroyed while the chooser was open, so self is tested before any
    // member is touched; an empty entry means nothing was chosen.
    if (!self || !entry) co_return;
    const auto editor = EditorHandOff::editorFromDesktopEntry(QString::fromStdString(*entry));
    if (!editor) co_return;
    auto* settings = window_.settings();
    settings->setEditorBundleID(*editor);
    settings->save();
}

}  // namespace pax
