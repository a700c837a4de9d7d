#pragma once

// Whether the sharing item shows in the system tray, and which mark it wears.
// The item is there while this computer serves its library and the setting
// allows it, never in a test host; its mark asks for attention while the relay
// is on but not working.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <optional>

namespace pax {

class AppSettings;

// What the tray reads of the sharing host: whether it serves, and how its
// relay link fares. The remote host fills it in; until then nothing serves.
class SharingStatus : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;
    virtual bool isServing() const = 0;
    // Why the relay does not work, when it is enabled while serving.
    virtual std::optional<QString> relayProblem() const = 0;
    virtual bool relayUp() const = 0;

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
