#pragma once

#include "Database/AppDatabase.h"
#include "Database/ScannedFile.h"
#include "Sources/ArchiveScanner.h"

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace pax::testing {

void writeFile(const std::filesystem::path& path, std::size_t bytes = 3);

// A library database in the per-test data folder with one archive.
struct Catalogue {
    std::shared_ptr<AppDatabase> database;
    std::int64_t archiveId = 0;

    static Catalogue make();
    std::int64_t addArchive(const std::string& name);
    // Inserts a catalogued record; returns its id.
    std::int64_t add(const std::string& relativePath, int processingState = 4,
                     const std::optional<std::string>& sourceRelativePath = std::nullopt,
                     std::optional<std::int64_t> archive = std::nullopt);
};

struct WalkOutcome {
    std::vector<ScannedFile> files;  // indexable elements only
    int progressElements = 0;
    std::exception_ptr error;
    std::shared_ptr<FolderObservations> observations;

    std::set<std::string> paths() const;
    const ScannedFile* find(const std::string& relativePath) const;
    template <class E>
    const E* errorAs() const {
        if (!error) return nullptr;
        try {
            std::rethrow_exception(error);
        } catch (const E& e) {
            static thread_local std::optional<E> kept;
            kept.emplace(e);
            return &*kept;
        } catch (...) {
        }
        return nullptr;
    }
};

ScanConfiguration mediaConfiguration();

// Runs a walk to its end and collects what it produced.
WalkOutcome walk(const ArchiveScanner& scanner, ScanRequest request);

}  // namespace pax::testing
