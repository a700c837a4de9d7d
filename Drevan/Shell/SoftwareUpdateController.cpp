#include "Shell/SoftwareUpdateController.h"

namespace pax {

SoftwareUpdateController::SoftwareUpdateController(QObject* parent) : QObject(parent) {}

SoftwareUpdateController::~SoftwareUpdateController() = default;

QString SoftwareUpdateController::currentVersion() {
    return QStringLiteral(PAXELLON_VERSION);
}

QString SoftwareUpdateController::currentBuild() {
    return QStringLiteral(PAXELLON_BUILD_NUMBER);
}

void SoftwareUpdateController::setLastError(const QString& text) {
    if (lastError_ == text) return;
    lastError_ = text;
    Q_EMIT lastErrorChanged();
}

void SoftwareUpdateController::checkForUpdates() {
    if (!canCheckForUpdates_) return;
}

}  // namespace pax
