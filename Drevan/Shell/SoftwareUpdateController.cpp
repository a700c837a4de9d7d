#include "Shell/SoftwareUpdateController.h"

namespace pax {

SoftwareUpdateController::SoftwareUpdateController(QObject* parent) : QObject(parent) {}

SoftwareUpdateController::~SoftwareUpdateController() = default;

void SoftwareUpdateController::checkForUpdates() {
    if (!canCheckForUpdates_) return;
}

}  // namespace pax
