#pragma once

// Types of lower areas that the shell's views use by name.

#include "Shell/ArchiveLocations.h"
#include "Sources/FolderExclusionPickerModel.h"
#include "Store/AppSettings.h"

#include <QtQml/qqmlregistration.h>

namespace pax {

struct FolderExclusionPickerModelForeign {
    Q_GADGET
    QML_FOREIGN(pax::FolderExclusionPickerModel)
    QML_NAMED_ELEMENT(FolderExclusionPickerModel)
};

struct ArchiveLocationsForeign {
    Q_GADGET
    QML_FOREIGN(pax::ArchiveLocations)
    QML_NAMED_ELEMENT(ArchiveLocations)
    QML_UNCREATABLE("The application hands the store's locations to the views.")
};

// The views' settings properties carry this type, so QML tooling checks what
// they read of it.
struct AppSettingsForeign {
    Q_GADGET
    QML_FOREIGN(pax::AppSettings)
    QML_NAMED_ELEMENT(AppSettings)
    QML_UNCREATABLE("The store owns the application settings.")
};

}  // namespace pax
