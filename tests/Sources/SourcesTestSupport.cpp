/*
 * Builds fixtures for scanner tests and runs a scan to its end: dummy files on disk, a library
 * database with photo rows, and a configuration taken from the media type tables.
 * Catalogue::make() comes first, because the two methods that add rows write through the database
 * it opens. walk() drains the scanner's stream into a WalkOutcome, which paths() and find() then
 * search.
 */
#include "SourcesTestSupport.h"

#include "Database/DataFolder.h"
#include "Database/DatabasePool.h"
#include "Sources/MediaFileTypes.h"
#include "Sources/ScanStream.h"

#include <fstream>

namespace pax::testing {

// Parent folders are made first because an ofstream creates a missing file but not its
// directories.
void writeFile(const std::filesystem::path& path, std::size_t bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << std::string(bytes, 'x');
}

Catalogue Catalogue::make() {
    Catalogue catalogue;
    std::filesystem::create_directories(applicationDataDirectory());
    catalogue.database = AppDatabase::open(applicationDataDirectory() / "index.sqlite");
    // Needs the database opened just above, since addArchive() writes through it.
    catalogue.archiveId = catalogue.addArchive("Archive");
    return catalogue;
}

std::int64_t Catalogue::addArchive(const std::string& name) {
    return database->dbWriter().write([&](Connection& connection) {
        connection.execute("INSERT INTO archive (name, createdAt, updatedAt) VALUES (?, ?, ?)", name, now(),
                           now());
        return connection.lastInsertRowId();
    });
}

std::int64_t Catalogue::add(const std::string& relativePath, int processingState,
                            const std::optional<std::string>& sourceRelativePath,
                            std::optional<std::int64_t> archive) {
    // The last slash splits the path: "2024/may/a.NEF" gives folder "2024/may" and name "a.NEF".
    // Without a slash the folder is empty and the whole path is the name.
    const auto slash = relativePath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : relativePath.substr(0, slash);
    const std::string name = slash == std::string::npos ? relativePath : relativePath.substr(slash + 1);
    return database->dbWriter().write([&](Connection& connection) {
        // The size is fixed at 3, which matches the default of writeFile(), so a file written with
        // that default agrees with its row.
        connection.execute(
            "INSERT INTO photo (archiveId, relativePath, fileName, fileExtension, fileSize, folderPath, "
            "processingState, sourceRelativePath, createdAt, updatedAt) VALUES (?, ?, ?, ?, 3, ?, ?, ?, ?, "
            "?)",
            archive.value_or(archiveId), relativePath, name, MediaFileTypes::lowercasedExtension(name),
            folder, processingState, sourceRelativePath, now(), now());
        return connection.lastInsertRowId();
    });
}

std::set<std::string> WalkOutcome::paths() const {
    std::set<std::string> result;
    for (const auto& file : files) result.insert(file.relativePath);
    return result;
}

// The result points into files, so it lasts only as long as this outcome and its unchanged vector.
// Null means no such path.
const ScannedFile* WalkOutcome::find(const std::string& relativePath) const {
    for (const auto& file : files)
        if (file.relativePath == relativePath) return &file;
    return nullptr;
}

ScanConfiguration mediaConfiguration() {
    ScanConfiguration configuration;
    for (const auto* table : {&MediaFileTypes::rawExtensions(), &MediaFileTypes::imageExtensions(),
                              &MediaFileTypes::videoExtensions()})
        configuration.allowedExtensions.insert(table->begin(), table->end());
    configuration.ignoredDirectoryNames.insert(MediaFileTypes::skippedFolderNames().begin(),
                                               MediaFileTypes::skippedFolderNames().end());
    return configuration;
}

WalkOutcome walk(const ArchiveScanner& scanner, ScanRequest request) {
    WalkOutcome outcome;
    if (!request.observations) request.observations = std::make_shared<FolderObservations>();
    // Kept before the request is moved into the scanner, so the caller can read the observations
    // afterwards.
    outcome.observations = request.observations;
    ScanStream stream(4096);
    scanner.scan(stream, std::move(request));
    try {
        while (auto element = stream.next()) {
            if (element->isIndexable)
                outcome.files.push_back(std::move(*element));
            else
                ++outcome.progressElements;
        }
    } catch (...) {
        // The failure is stored instead of thrown on, so files delivered before it stay available
        // beside the error.
        outcome.error = std::current_exception();
    }
    return outcome;
}

}  // namespace pax::testing
