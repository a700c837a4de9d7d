#pragma once

// The add-archive flow's questions answered from the application's library
// store and its folder panel.

#include "Shell/ArchiveLocations.h"

namespace pax {

class LibraryStore;
class PanelPresenter;

class StoreArchiveLocations final : public ArchiveLocations {
    Q_OBJECT

public:
    StoreArchiveLocations(LibraryStore& store, PanelPresenter& panels, QObject* parent = nullptr);
    ~StoreArchiveLocations() override;

    bool isMutatingArchives() const override;
    QCoro::Task<std::optional<std::string>> chooseLocation() override;
    std::optional<QString> refuseTooBroadLocation(const std::string& path) override;
    ArchiveOverlap archiveOverlap(const std::string& path) override;
    QCoro::Task<> addLocation(std::string path, QString name, std::vector<std::string> excluded) override;
    QCoro::Task<> reindexUnder(std::string path, QString name) override;
    void scanForNewFiles(const Archive& archive, bool flag) override;

    // Why a path is too broad to index: the whole computer's top folders, or
    // a home folder.
    static std::optional<QString> tooBroadReason(const std::string& path);
    // How `path` overlaps the first archive it overlaps, in list order.
    static ArchiveOverlap overlapWith(const std::vector<Archive>& archives, const std::string& path,
                                      const std::optional<std::string>& volumeUUID);

private:
    LibraryStore& store_;
    PanelPresenter& panels_;
};

}  // namespace pax
