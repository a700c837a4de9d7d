/*
 * Keeps a table of key sequences, each with an availability check and a command, and matches key
 * presses in the application's windows against it. The constructor fills the table, then filters
 * events on the application object; eventFilter normalises a press and hands it to trigger, which
 * runs the matching entry. The bindings hold the commands object by plain pointer, so it must
 * outlive this one.
 */
#include "Shell/ApplicationShortcuts.h"

#include "Shell/MenuCommands.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWindow>

namespace pax {

ApplicationShortcuts::ApplicationShortcuts(MenuCommands& commands, QObject* parent) : QObject(parent) {
    const auto always = [] { return true; };
    const auto add = [&](const char* keys, std::function<void()> run, std::function<bool()> enabled = {}) {
        bindings_.push_back({QKeySequence(QString::fromLatin1(keys)),
                             enabled ? enabled : std::function<bool()>(always), std::move(run)});
    };
    MenuCommands* c = &commands;
    add(
        "Ctrl+Alt+S", [c] { c->toggleSidebar(); }, [c] { return c->sidebarEnabled(); });
    add("Ctrl+Shift+O", [c] { c->openAnotherComputersLibrary(); });
    add("Ctrl+W", [c] { c->closeTab(); });
    add("Ctrl+Shift+W", [c] { c->closeWindow(); });
    add("Ctrl+,", [c] { c->openSettings(); });
    add("Ctrl+Q", [c] { c->quit(); });
    add("Ctrl+Tab", [c] { c->showNextTab(); });
    add("Ctrl+Shift+Tab", [c] { c->showPreviousTab(); });
    add("Ctrl+9", [c] { c->showLastTab(); });
    add("Ctrl+0", [c] { c->showMainWindow(); });
    // Ctrl+1 to Ctrl+8 work only while that position is filled: with three titles, Ctrl+4 is
    // refused and the press goes on to the window. The count is read at each press, so it follows
    // later changes.
    for (int position = 1; position <= 8; ++position) {
        bindings_.push_back({QKeySequence(QStringLiteral("Ctrl+%1").arg(position)),
                             [c, position] { return position <= c->positionTitles().size(); },
                             [c, position] { c->showTabAtPosition(position); }});
    }
    QCoreApplication::instance()->installEventFilter(this);
}

ApplicationShortcuts::~ApplicationShortcuts() {
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool ApplicationShortcuts::trigger(const QKeySequence& keys) {
    for (const Binding& binding : bindings_) {
        if (binding.keys != keys) continue;
        if (!binding.enabled()) return false;
        binding.run();
        return true;
    }
    return false;
}

bool ApplicationShortcuts::eventFilter(QObject* watched, QEvent* event) {
    // Keys reach a window first and then its focused item: look once, at the window.
    if (event->type() != QEvent::KeyPress || !watched->isWindowType()) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // With the keypad flag left in, Ctrl+1 typed on the keypad would not equal the bound Ctrl+1.
    Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    int code = key->key();
    // Every binding includes Ctrl, so ordinary typing leaves here without a search of the table.
    if (!(modifiers & Qt::ControlModifier)) return false;
    // Shift+Tab arrives as Backtab.
    if (code == Qt::Key_Backtab) {
        code = Qt::Key_Tab;
        modifiers |= Qt::ShiftModifier;
    }
    if (!trigger(QKeySequence(QKeyCombination(modifiers, Qt::Key(code))))) return false;
    event->accept();
    return true;
}

}  // namespace pax
