#pragma once

// The folder exclusions sheet of one archive: a working copy of its skipped
// folders for the folder picker, access to the archive's root held while the
// sheet is shown (and ended exactly once), the warning about folders newly
// skipped, and the whole edited set handed back on save. It writes nothing
// itself. Main thread only.

#include "Database/Archive.h"

#include "Store/LibraryStore.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include <memory>
#include <optional>
#include <set>
#include <string>

namespace pax {

class LibraryStore;
class ScopedAccess;

class ManageExclusionsModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(QString title READ title NOTIFY archiveChanged)
    // The working copy the picker edits.
    Q_PROPERTY(QStringList excluded READ excluded WRITE setExcluded NOTIFY excludedChanged)
    // Empty until the root is opened ("Opening this drive…" meanwhile).
    Q_PROPERTY(QString rootPath READ rootPath NOTIFY rootChanged)
    Q_PROPERTY(bool hasRoot READ hasRoot NOTIFY rootChanged)
    // What the sheet says while it has no root: "Opening this drive…", or
    // that the drive isn't responding.
    Q_PROPERTY(QString openingText READ openingText NOTIFY rootChanged)
    Q_PROPERTY(bool isOpening READ isOpening NOTIFY rootChanged)
    // Both weigh the working copy against the archive's saved set, and change with either.
    Q_PROPERTY(bool showsWarning READ showsWarning NOTIFY warningChanged)
    Q_PROPERTY(QString saveTitle READ saveTitle NOTIFY warningChanged)

public:
    explicit ManageExclusionsModel(QObject* parent = nullptr);
    ~ManageExclusionsModel() override;

    QObject* store() const;
    void setStore(QObject* store);

    void setArchive(const Archive& archive);
    // From QML: the archive of that id in the store's list.
    Q_INVOKABLE void showArchive(qint64 archiveID);
    const Archive& archive() const { return archive_; }

    QString title() const;
    QStringList excluded() const;
    void setExcluded(const QStringList& paths);
    const std::set<std::string>& excludedSet() const { return excluded_; }
    QString rootPath() const { return QString::fromStdString(rootPath_.value_or(std::string())); }
    bool hasRoot() const { return rootPath_.has_value(); }
    QString openingText() const;
    bool isOpening() const { return opening_; }
    // Folders skipped now that the saved archive did not skip.
    std::set<std::string> newlyExcluded() const;
    bool showsWarning() const { return !newlyExcluded().empty(); }
    QString saveTitle() const;

    // The sheet came on screen: the saved set, then the root and its access,
    // opened off the main thread (rootChanged when the answer comes).
    Q_INVOKABLE void appear();
    // The sheet left the screen: ends the access it started.
    Q_INVOKABLE void disappear();
    Q_INVOKABLE void save();
    Q_INVOKABLE void cancel();

Q_SIGNALS:
    void storeChanged();
    void archiveChanged();
    void excludedChanged();
    void warningChanged();
    void rootChanged();
    // The whole edited set.
    void saved(const QStringList& excluded);
    void cancelled();

private:
    void readSavedSet();
    void openRoot();
    void releaseRoot();

    QPointer<LibraryStore> store_;
    Archive archive_;
    std::set<std::string> excluded_;
    std::optional<std::string> rootPath_;
    std::shared_ptr<ScopedAccess> access_;
    bool shown_ = false;
    bool opening_ = false;
    bool notResponding_ = false;
    // Tells a late answer whether it is still wanted.
    std::shared_ptr<int> generation_ = std::make_shared<int>(0);
};

}  // namespace pax
