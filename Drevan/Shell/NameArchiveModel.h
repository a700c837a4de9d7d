#pragma once

// The state behind the naming sheet of a folder about to become an archive:
// the name field (proposed name when it opens, the proposed name again when
// left blank), the subfolders to skip, and access to the folder, held while
// the sheet is on screen and given back exactly once, only when this sheet
// took it.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

namespace pax {

class ScopedAccess;

class NameArchiveModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString path READ path WRITE setPath NOTIFY pathChanged)
    Q_PROPERTY(QString defaultName READ defaultName WRITE setDefaultName NOTIFY defaultNameChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QStringList excluded READ excluded WRITE setExcluded NOTIFY excludedChanged)
    Q_PROPERTY(bool showExclusions READ showExclusions WRITE setShowExclusions NOTIFY showExclusionsChanged)
    // Empty while nothing is skipped.
    Q_PROPERTY(QString badgeText READ badgeText NOTIFY excludedChanged)
    Q_PROPERTY(bool hasScopedAccess READ hasScopedAccess NOTIFY scopedAccessChanged)

public:
    explicit NameArchiveModel(QObject* parent = nullptr);
    ~NameArchiveModel() override;

    QString path() const { return path_; }
    void setPath(const QString& path);
    QString defaultName() const { return defaultName_; }
    void setDefaultName(const QString& name);
    QString name() const { return name_; }
    void setName(const QString& name);
    QStringList excluded() const { return excluded_; }
    void setExcluded(const QStringList& excluded);
    bool showExclusions() const { return showExclusions_; }
    void setShowExclusions(bool value);
    QString badgeText() const;
    bool hasScopedAccess() const;

    // The sheet came up: an empty field takes the proposed name, and access
    // to the folder starts.
    Q_INVOKABLE void shown();
    // The sheet went away: access stops if this sheet started it.
    Q_INVOKABLE void hidden();
    // What "Add & Index" hands on: the trimmed name, or the proposed one.
    Q_INVOKABLE QString finalName() const;

Q_SIGNALS:
    void pathChanged();
    void defaultNameChanged();
    void nameChanged();
    void excludedChanged();
    void showExclusionsChanged();
    void scopedAccessChanged();

private:
    QString path_;
    QString defaultName_;
    QString name_;
    QStringList excluded_;
    bool showExclusions_ = false;
    std::unique_ptr<ScopedAccess> access_;
};

}  // namespace pax
