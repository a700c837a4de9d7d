/*
 * Builds the stores, archives and indexing runs that sheet tests show, without opening a library
 * or indexing a file, and finds items in a loaded view by object name. An archive and a progress
 * value are plain data, which runOf combines into a view model ready for display.
 */
#pragma once

#include "Database/Archive.h"
#include "Platform/UserDefaults.h"
#include "Store/AppSettings.h"
#include "Store/IndexingViewModel.h"
#include "Store/LibraryStore.h"

#include <QQuickItem>

#include <memory>
#include <string>

namespace pax::testing {

// A library store that opens nothing; tests set its state by hand.
struct SheetsStore {
    // The store is constructed from settings, so settings must stay declared first; it then also
    // outlives the store on destruction.
    SheetsStore() : settings(UserDefaults::standard()), store(std::make_unique<LibraryStore>(settings)) {}
    AppSettings settings;
    std::unique_ptr<LibraryStore> store;
};

// The id also sets the path and the sort position: id 7 gives "/media/7" and sorts after id 6.
inline Archive namedArchive(std::int64_t id, const std::string& name) {
    Archive archive;
    archive.id = id;
    archive.name = name;
    archive.kind = ArchiveKind::fileSystem;
    archive.lastResolvedPath = "/media/" + std::to_string(id);
    archive.sortOrder = id;
    return archive;
}

// An indexing run on screen with no coordinator.
inline std::shared_ptr<IndexingViewModel> runOf(const std::string& name, const IndexProgress& progress) {
    IndexingViewModel::Setup setup;
    setup.archive = namedArchive(1, name);
    auto run = std::make_shared<IndexingViewModel>(setup);
    run->setProgress(progress);
    return run;
}

inline IndexProgress progressOf(IndexPhase::Kind kind, std::int64_t processed, std::int64_t discovered,
                                bool discovering = false, double bytesPerSecond = 0) {
    IndexProgress progress;
    progress.phase.kind = kind;
    progress.filesProcessed = processed;
    progress.filesDiscovered = discovered;
    progress.isDiscovering = discovering;
    progress.bytesPerSecond = bytesPerSecond;
    return progress;
}

// Through object and visual children: delegates and loaded items hang off the visual tree.
inline QObject* findBelow(QObject* root, const QString& name) {
    // A null root gives null, so lookups can be chained. The root's own name is not compared.
    // findChild covers the whole object tree first; only then are visual children walked,
    // recursively.
    if (!root) return nullptr;
    if (auto* found = root->findChild<QObject*>(name)) return found;
    if (auto* item = qobject_cast<QQuickItem*>(root)) {
        for (auto* child : item->childItems()) {
            if (child->objectName() == name) return child;
            if (auto* found = findBelow(child, name)) return found;
        }
    }
    return nullptr;
}

}  // namespace pax::testing
