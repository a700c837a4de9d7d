#pragma once

// What opens the photo viewer: the detail pane fills one in and assigns it to
// the store's presentedViewer; the library window lays the viewer over itself
// while it is set and clears it when the viewer closes.

#include "Database/CollectionReads.h"
#include "Database/Photo.h"

#include <QString>
#include <QUuid>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace pax {

class ViewerNavigation;

struct ViewerContext {
    // A new identity for each opening of the viewer.
    QUuid id = QUuid::createUuid();
    std::shared_ptr<ViewerNavigation> navigation;
    bool startsFullscreen = false;
    // The collection that was open when the viewer was opened.
    std::optional<CollectionSummary> collection;
    // The submitted query while transcript search is on.
    std::optional<QString> transcriptSearchQuery;
    // The pane's callbacks; each that is set is called on the main thread.
    std::function<void(const Photo&)> onFindSimilar;
    std::function<void(const QString&)> onSelectTag;
    std::function<void(const Photo&)> onOpenFileLocation;
    // The photo shown last and its index.
    std::function<void(const Photo&, std::int64_t)> onDismiss;
};

}  // namespace pax
