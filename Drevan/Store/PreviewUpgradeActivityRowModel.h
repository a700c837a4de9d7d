#pragma once

// The activity centre's row of the idle preview upgrade: its title, the
// store's progress line, the file being worked on and the pause button. It
// keeps nothing of its own; everything comes from the library store through
// PreviewUpgradeActivitySource. Main thread only.

#include "Previews/PreviewUpgradeCoordinator.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <optional>

namespace pax {

// What the row reads of the library store, which implements it.
class PreviewUpgradeActivitySource {
public:
    virtual ~PreviewUpgradeActivitySource() = default;
    // The last status the pass published, or none.
    virtual std::optional<PreviewUpgradeStatus> previewUpgradeStatus() const = 0;
    // The progress line composed from that status and the settings.
    virtual QString previewUpgradeStatusText() const = 0;
    // The user's pause of the upgrade (setting "previewUpgradePaused").
    virtual bool previewUpgradePaused() const = 0;
    // Flips the pause, saves the settings and stops or restarts the pass.
    virtual void togglePreviewUpgradePaused() = 0;
};

class PreviewUpgradeActivityRowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The library store makes the row's model.")
    Q_PROPERTY(QString title READ title CONSTANT)
    Q_PROPERTY(QString progressText READ progressText NOTIFY changed)
    Q_PROPERTY(bool hasFileName READ hasFileName NOTIFY changed)
    Q_PROPERTY(QString fileName READ fileName NOTIFY changed)
    Q_PROPERTY(QString buttonTitle READ buttonTitle NOTIFY changed)
    // Colour roles of the theme: the palette grey (161, 161, 166) for the icon
    // and the progress line, the darker grey (110, 110, 115) for the file name.
    Q_PROPERTY(QString iconColorRole READ iconColorRole CONSTANT)
    Q_PROPERTY(QString progressColorRole READ progressColorRole CONSTANT)
    Q_PROPERTY(QString fileNameColorRole READ fileNameColorRole CONSTANT)

public:
    // `source` must outlive the model.
    explicit PreviewUpgradeActivityRowModel(PreviewUpgradeActivitySource& source, QObject* parent = nullptr);

    QString title() const;
    QString progressText() const;
    bool hasFileName() const;
    // Empty unless the status names the file being worked on.
    QString fileName() const;
    QString buttonTitle() const;
    QString iconColorRole() const { return QStringLiteral("grey"); }
    QString progressColorRole() const { return QStringLiteral("grey"); }
    QString fileNameColorRole() const { return QStringLiteral("darkGrey"); }

    // The button: the store's pause toggle.
    Q_INVOKABLE void toggle();

public Q_SLOTS:
    // The store calls this (or connects it) whenever the status or the pause
    // setting changed.
    void sourceChanged();

Q_SIGNALS:
    void changed();

private:
    PreviewUpgradeActivitySource& source_;
};

}  // namespace pax
