#pragma once

// The sidebar width each window keeps across launches: one key per window in
// the window-state suite. The local and remote library views of a window
// share it.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <optional>

namespace pax {

class SidebarDividerWidth : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString windowKey READ windowKey WRITE setWindowKey NOTIFY windowKeyChanged)
    // The width to put back: the stored one made sound, or the default.
    Q_PROPERTY(double restoredWidth READ restoredWidth NOTIFY windowKeyChanged)
    Q_PROPERTY(double minimumWidth READ minimumWidth CONSTANT)
    Q_PROPERTY(double maximumWidth READ maximumWidth CONSTANT)

public:
    static constexpr const char* suiteName = "WindowState";
    static constexpr const char* key = "library.sidebarDividerWidth";

    explicit SidebarDividerWidth(QObject* parent = nullptr);

    QString windowKey() const { return windowKey_; }
    void setWindowKey(const QString& key);
    double restoredWidth() const;
    double minimumWidth() const;
    double maximumWidth() const;

    // The stored value, if any (unreadable text reads as not a number).
    std::optional<double> storedWidth() const;
    // Saves a measured width when it is in range and moved by more than half a
    // point since the last save; true when it saved.
    Q_INVOKABLE bool save(double measured);

Q_SIGNALS:
    void windowKeyChanged();

private:
    std::string storageKey() const;

    QString windowKey_ = QStringLiteral("main");
    std::optional<double> saved_;
};

}  // namespace pax
