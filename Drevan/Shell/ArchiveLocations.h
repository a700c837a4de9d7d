#pragma once

// What the add-archive flow asks of the library store: the folder panel, the
// refusal of locations too broad to index, the overlap with the archives
// already there, and the operations that add, re-root or rescan an archive.
// StoreArchiveLocations answers from the application's store; tests answer
// with their own.

#include "Database/Archive.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace pax {

struct ArchiveOverlap {
    enum class Kind { none, same, containsExisting, insideExisting };
    Kind kind = Kind::none;
    // The existing archive; meaningful unless `kind` is none.
    Archive archive;
};

class ArchiveLocations : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isMutatingArchives READ isMutatingArchives NOTIFY isMutatingArchivesChanged)

public:
    using QObject::QObject;

    virtual bool isMutatingArchives() const = 0;
    // A folder from the open panel; nothing when the user cancels.
    virtual QCoro::Task<std::optional<std::string>> chooseLocation() = 0;
    // Why the folder is too broad to index, or nothing.
    virtual std::optional<QString> refuseTooBroadLocation(const std::string& path) = 0;
    virtual ArchiveOverlap archiveOverlap(const std::string& path) = 0;
    virtual QCoro::Task<> addLocation(std::string path, QString name, std::vector<std::string> excluded) = 0;
    virtual QCoro::Task<> reindexUnder(std::string path, QString name) = 0;
    virtual void scanForNewFiles(const Archive& archive, bool flag) = 0;

Q_SIGNALS:
    void isMutatingArchivesChanged();
};

}  // namespace pax
