#pragma once

// The add-archive flow's questions answered by the application's library
// store: its folder panel, its refusal of locations too broad to index, its
// overlap check, and its add, re-root (link) and rescan operations.

#include "Shell/ArchiveLocations.h"

namespace pax {

class LibraryStore;

class StoreArchiveLocations final : public ArchiveLocations {
    Q_OBJECT

public:
    explicit StoreArchiveLocations(LibraryStore& store, QObject* parent = nullptr);
    ~StoreArchiveLocations() override;

    bool isMutatingArchives() const override;
    QCoro::Task<std::optional<std::string>> chooseLocation() override;
    std::optional<QString> refuseTooBroadLocation(const std::string& path) override;
    ArchiveOverlap archiveOverlap(const std::string& path) override;
    QCoro::Task<> addLocation(std::string path, QString name, std::vector<std::string> excluded) override;
    QCoro::Task<> reindexUnder(std::string path, QString name) override;
    void scanForNewFiles(const Archive& archive, bool flag) override;

private:
    LibraryStore& store_;
};

}  // namespace pax
