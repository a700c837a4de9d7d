/*
 * Answers the row's changing properties by asking the source at each read, so there is no copy
 * here to go stale. The single signal, changed, makes QML read them again.
 */
#include "Store/PreviewUpgradeActivityRowModel.h"

namespace pax {

PreviewUpgradeActivityRowModel::PreviewUpgradeActivityRowModel(PreviewUpgradeActivitySource& source,
                                                               QObject* parent)
    : QObject(parent), source_(source) {}

QString PreviewUpgradeActivityRowModel::title() const {
    return QStringLiteral("Upgrading your previews");
}

QString PreviewUpgradeActivityRowModel::progressText() const {
    return source_.previewUpgradeStatusText();
}

bool PreviewUpgradeActivityRowModel::hasFileName() const {
    const auto status = source_.previewUpgradeStatus();
    return status && status->currentFileName.has_value();
}

QString PreviewUpgradeActivityRowModel::fileName() const {
    const auto status = source_.previewUpgradeStatus();
    if (!status || !status->currentFileName) return {};
    return QString::fromStdString(*status->currentFileName);
}

QString PreviewUpgradeActivityRowModel::buttonTitle() const {
    // Names what a press will do, not the present state: a paused upgrade shows "Resume".
    return source_.previewUpgradePaused() ? QStringLiteral("Resume") : QStringLiteral("Pause");
}

// The source flips first, so bindings woken by the signal already read the new pause state.
void PreviewUpgradeActivityRowModel::toggle() {
    source_.togglePreviewUpgradePaused();
    Q_EMIT changed();
}

void PreviewUpgradeActivityRowModel::sourceChanged() {
    Q_EMIT changed();
}

}  // namespace pax
