#pragma once

// Whether the sharing item shows in the system tray, and which mark it wears.
// The item is there while this computer serves its library and the setting
// allows it, never in a test host; its mark asks for attention while the relay
// is on but not working.

#include <QtQml/qqmlregistration.h>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QMenu;

namespace pax {

class AppSettings;

// One line of the tray's menu: a text nobody can choose, or a divider.
struct SharingMenuLine {
    QString text;
    bool divider = false;
    bool operator==(const SharingMenuLine&) const = default;
};

// What the tray reads of the sharing host: whether it serves, how its relay
// link fares, and the lines its menu shows above the two actions. The remote
// host fills it in; until then nothing serves.
class SharingStatus : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual bool isServing() const = 0;
    // Why the relay does not work, when it is enabled while serving.
    virtual std::optional<QString> relayProblem() const = 0;
    virtual bool relayUp() const = 0;
    virtual QList<SharingMenuLine> menuLines() const { return {}; }
    // Turns sharing off; the host carries it out in its own time.
    virtual void pauseSharing() {}

Q_SIGNALS:
    void changed();
};

class IdleSharingStatus final : public SharingStatus {
    Q_OBJECT

public:
    using SharingStatus::SharingStatus;
    bool isServing() const override { return false; }
    std::optional<QString> relayProblem() const override { return std::nullopt; }
    bool relayUp() const override { return false; }
};

class SharingMenuBarItem : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the tray item's model.")
    Q_PROPERTY(bool present READ present WRITE setPresent NOTIFY presentChanged)
    Q_PROPERTY(QString iconName READ iconName NOTIFY iconNameChanged)
    Q_PROPERTY(QString accessibleName READ accessibleName CONSTANT)

public:
    SharingMenuBarItem(AppSettings& settings, SharingStatus& sharing, bool testHost,
                       QObject* parent = nullptr);
    ~SharingMenuBarItem() override;

    bool present() const;
    // The user took the item away: while serving, the setting goes off and is
    // saved. Asking for the item does nothing; the setting brings it back.
    void setPresent(bool value);
    // "MenuBarMark" or "MenuBarMarkAttention".
    QString iconName() const;
    QString accessibleName() const { return QStringLiteral("Paxellon Sharing"); }

    // The mark for these inputs.
    static QString markName(bool relayEnabled, const std::optional<QString>& relayProblem, bool relayUp);
    // The symbol at `path` with its longer side 18 logical pixels, as a mask
    // the tray tints; a symbol without width or height keeps its size, and a
    // missing one gives an empty 18 × 18 image.
    static QImage markImage(const QString& path, qreal devicePixelRatio = 1);
    static QIcon markIcon(const QString& path, qreal devicePixelRatio = 1);
    // A text as a menu shows it literally: "&" is not a mnemonic.
    static QString menuText(const QString& text);
    // The menu anew: the lines as texts nobody can choose, then "Pause
    // Sharing" and "Open Remote Access Settings…".
    static void fillMenu(QMenu& menu, const QList<SharingMenuLine>& lines, std::function<void()> pauseSharing,
                         std::function<void()> openSettings);

Q_SIGNALS:
    void presentChanged();
    void iconNameChanged();

private:
    void recompute();

    AppSettings& settings_;
    SharingStatus& sharing_;
    bool testHost_;
    bool present_ = false;
    QString iconName_;
};

}  // namespace pax
