#pragma once

// The library window publishes its sidebar's visibility here for the window it
// sits in, so the View menu's sidebar command can read and flip it for
// whichever window is in front.
//
//     LibrarySidebarVisibility { window: Window.window; detailOnly: split.sidebarHidden }

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QWindow>

namespace pax {

// Tells of every publication coming, going or changing.
class LibrarySidebarRegistry final : public QObject {
    Q_OBJECT
public:
    static LibrarySidebarRegistry& instance();
Q_SIGNALS:
    void changed();
};

class LibrarySidebarVisibility : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QWindow* window READ window WRITE setWindow NOTIFY windowChanged)
    // True: the detail column alone; false: every column.
    Q_PROPERTY(bool detailOnly READ detailOnly WRITE setDetailOnly NOTIFY detailOnlyChanged)

public:
    explicit LibrarySidebarVisibility(QObject* parent = nullptr);
    ~LibrarySidebarVisibility() override;

    QWindow* window() const { return window_; }
    void setWindow(QWindow* window);
    bool detailOnly() const { return detailOnly_; }
    void setDetailOnly(bool value);

    // What the window publishes, if anything.
    static LibrarySidebarVisibility* forWindow(const QWindow* window);

Q_SIGNALS:
    void windowChanged();
    void detailOnlyChanged();

private:
    QPointer<QWindow> window_;
    bool detailOnly_ = false;
};

}  // namespace pax
