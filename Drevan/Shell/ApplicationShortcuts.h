#pragma once

// ApplicationShortcuts: the application's keyboard shortcuts (Ctrl+W, Ctrl+0,
// Ctrl+, and the tab keys), caught for every window of the application. They
// belong to no window: a closed window is deleted, and keys bound in it would
// go with it, so the shortcut to bring the main window back must not live in it.

#include <QKeySequence>
#include <QObject>

#include <functional>
#include <vector>

namespace pax {

class MenuCommands;

class ApplicationShortcuts final : public QObject {
    Q_OBJECT

public:
    // Watches the application's windows until it is destroyed.
    explicit ApplicationShortcuts(MenuCommands& commands, QObject* parent = nullptr);
    ~ApplicationShortcuts() override;

    // Runs the command bound to the keys and returns true, or returns false
    // when none is bound or it is not available now.
    bool trigger(const QKeySequence& keys);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Binding {
        QKeySequence keys;
        std::function<bool()> enabled;
        std::function<void()> run;
    };
    std::vector<Binding> bindings_;
};

}  // namespace pax
