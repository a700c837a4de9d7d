#pragma once

// What the person is told of files indexing set aside: the parts a run's
// record and an archive's line add ("28 skipped (no camera data)") and the
// sentences that say why and how to take them in.

#include "Database/SkippedFiles.h"

#include <QString>
#include <QStringList>

namespace pax {

// One part per reason with any files; empty when nothing was set aside.
QStringList skippedFilesParts(const SkippedFileCounts& counts);
// The counts as one part for a short line ("29 skipped"); empty for none.
QString skippedFilesCount(const SkippedFileCounts& counts);
// Why each reason's files were set aside, and for the camera data how to include them.
QString skippedFilesHelp(const SkippedFileCounts& counts);

}  // namespace pax
