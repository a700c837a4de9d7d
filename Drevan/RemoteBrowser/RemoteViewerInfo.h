#pragma once

// The remote viewer's information panel as text: what the host sent about a
// photo, in titled sections (source, camera, exposure, file), with the
// viewer's formats for shutter times, byte counts and durations.

#include "PaxellonKit/Core/LibrarySnapshotMessages.h"
#include "PaxellonKit/Core/PhotoMessages.h"

#include <QLocale>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <optional>
#include <vector>

namespace pax::remoteviewer {

struct InfoSection {
    QString title;
    QStringList lines;
    bool operator==(const InfoSection&) const = default;
};

// Make and model joined by a space; nothing when neither is present.
std::optional<QString> cameraLine(const PhotoDTO& photo);
// "f/2.8", "1/250s" or "2.5s", "ISO 100", "24 mm", each when present and
// showable (a point as the decimal separator).
QStringList exposureLines(const PhotoDTO& photo);
// Size in pixels, byte count, duration, capture date and the path on the host.
QStringList fileLines(const PhotoDTO& photo, const QLocale& locale = QLocale(),
                      const QTimeZone& zone = QTimeZone::systemTimeZone());
// "Source" and "File" always, "Camera" and "Exposure" when they have lines.
std::vector<InfoSection> infoSections(const PhotoDTO& photo, const QString& hostName,
                                      const std::optional<LibrarySnapshotDTO>& snapshot,
                                      const QLocale& locale = QLocale(),
                                      const QTimeZone& zone = QTimeZone::systemTimeZone());

}  // namespace pax::remoteviewer
