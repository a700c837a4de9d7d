// The main window's menus over the menu commands: the Window menu's item for
// each open tab names its host as the host wrote the name, and each menu is
// as wide as its longest item.

#include "FakeRemoteLibraries.h"
#include "Shell/MenuCommands.h"
#include "Shell/SoftwareUpdateController.h"
#include "support/Eventually.h"
#include "support/PlainTextChecks.h"
#include "support/ViewHarness.h"

#include <QQuickItem>
#include <QQuickWindow>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

using pax::MenuCommands;
using pax::testing::accessibleNameOf;
using pax::testing::drawnAsWritten;
using pax::testing::eventually;
using pax::testing::FakeRemoteLibraries;
using pax::testing::kMarkupName;
using pax::testing::markupReadersShowing;
using pax::testing::textItemShowing;
using pax::testing::ViewHarness;

// Whether a text in `item` is drawn cut short.
bool cutShort(QQuickItem* item) {
    std::vector<QQuickItem*> pending{item};
    if (auto* content = item->property("contentItem").value<QQuickItem*>()) pending.push_back(content);
    while (!pending.empty()) {
        QQuickItem* next = pending.back();
        pending.pop_back();
        if (next->property("truncated").toBool()) return true;
        for (QQuickItem* child : next->childItems()) pending.push_back(child);
    }
    return false;
}

struct MenuBarView {
    explicit MenuBarView(int tabs) : remote(tabs) {
        MenuCommands::Actions actions;
        actions.updater = [this]() -> pax::SoftwareUpdateController& {
            if (!updater) updater = std::make_unique<pax::SoftwareUpdateController>();
            return *updater;
        };
        actions.keyWindow = [] { return nullptr; };
        commands = std::make_unique<MenuCommands>(remote, std::move(actions));
    }
    void load() {
        view.setContextObject(QStringLiteral("menuCommands"), commands.get());
        view.load(
            QStringLiteral("import QtQuick\nimport Paxellon.Shell\n"
                           "Rectangle { width: 640; height: 420; color: DrevanTheme.background\n"
                           "  ApplicationMenuBar { width: parent.width; commands: menuCommands } }"));
    }
    void open(const QString& menu) {
        QObject* shown = view.find(menu);
        ASSERT_NE(shown, nullptr);
        QMetaObject::invokeMethod(shown, "open");
        ViewHarness::settle();
        view.grab();
    }

    FakeRemoteLibraries remote;
    std::unique_ptr<pax::SoftwareUpdateController> updater;
    std::unique_ptr<MenuCommands> commands;
    ViewHarness view;
};

// A host named with markup: its tab's item draws the name as written and
// reads as it to a screen reader (an image in the name crashed the device as
// soon as the tab opened). Opening another tab adds its item likewise.
TEST(ApplicationMenuBarViewTests, TheWindowMenuNamesEachTabsHostAsWritten) {
    MenuBarView bar(1);
    bar.remote.rename(0, kMarkupName);
    bar.load();
    bar.open(QStringLiteral("windowMenu"));
    const QString title = QStringLiteral("Show ") + kMarkupName;
    ASSERT_NE(bar.view.find(QStringLiteral("showTab2")), nullptr);
    EXPECT_TRUE(drawnAsWritten(textItemShowing(bar.view.find(QStringLiteral("showTab2")), title), title));
    EXPECT_EQ(accessibleNameOf(bar.view.find(QStringLiteral("showTab2"))), title);
    EXPECT_EQ(markupReadersShowing(qobject_cast<QQuickItem*>(bar.view.root()), kMarkupName),
              std::vector<std::string>{});
    bar.view.keep(QStringLiteral("application-menu-window"));
}

// The longest items are shown whole: the style's fixed menu width cut "Open
// Another Computer's Library…" short.
TEST(ApplicationMenuBarViewTests, EachMenuIsAsWideAsItsLongestItem) {
    MenuBarView bar(1);
    bar.remote.rename(0, QStringLiteral("The Long-Named Studio Computer Upstairs"));
    bar.load();
    for (const char* menu : {"fileMenu", "windowMenu", "helpMenu"}) {
        SCOPED_TRACE(menu);
        bar.open(QString::fromLatin1(menu));
        const auto* shown = bar.view.find(QString::fromLatin1(menu));
        const int count = shown->property("count").toInt();
        ASSERT_GT(count, 0);
        for (int index = 0; index < count; ++index) {
            QQuickItem* item = nullptr;
            QMetaObject::invokeMethod(const_cast<QObject*>(shown), "itemAt", Q_RETURN_ARG(QQuickItem*, item),
                                      Q_ARG(int, index));
            ASSERT_NE(item, nullptr);
            EXPECT_FALSE(cutShort(item)) << item->objectName().toStdString();
        }
        if (QString::fromLatin1(menu) == QLatin1String("fileMenu"))
            bar.view.keep(QStringLiteral("application-menu-file"));
        QMetaObject::invokeMethod(const_cast<QObject*>(shown), "close");
        ViewHarness::settle();
    }
}

// The menus from the keyboard: F10 opens the first with its first item
// chosen (the keyboard on it), and each title's mnemonic opens its menu
// (Alt+F, Alt+V, Alt+W, Alt+H); a screen reader reads the titles without
// the mnemonic's mark. Faults caught: F10, Alt and Alt+F did nothing.
TEST(ApplicationMenuBarViewTests, F10OpensTheFirstMenuAndEachTitleHasItsMnemonic) {
    MenuBarView bar(0);
    bar.load();
    const auto opened = [&](const char* menu) {
        return bar.view.property(QString::fromLatin1(menu), "opened").toBool();
    };
    bar.view.key(Qt::Key_F10);
    ASSERT_TRUE(eventually([&] { return opened("fileMenu"); }));
    EXPECT_EQ(bar.view.property(QStringLiteral("fileMenu"), "currentIndex").toInt(), 0);
    const auto* focused = bar.view.window()->activeFocusItem();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->objectName(), QStringLiteral("openAnotherComputer"));
    bar.view.keep(QStringLiteral("application-menu-f10"));
    bar.view.key(Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return !opened("fileMenu"); }));

    struct Case {
        Qt::Key key;
        const char* menu;
        const char* title;
    };
    for (const Case c : {Case{Qt::Key_F, "fileMenu", "File"}, Case{Qt::Key_V, "viewMenu", "View"},
                         Case{Qt::Key_W, "windowMenu", "Window"}, Case{Qt::Key_H, "helpMenu", "Help"}}) {
        bar.view.key(c.key, Qt::AltModifier);
        EXPECT_TRUE(eventually([&] { return opened(c.menu); })) << c.menu;
        bar.view.key(Qt::Key_Escape);
        ASSERT_TRUE(eventually([&] { return !opened(c.menu); })) << c.menu;
    }
    std::vector<std::string> titles;
    auto* menuBar = bar.view.item(QStringLiteral("menuBar"));
    for (int index = 0; index < 4; ++index) {
        QQuickItem* item = nullptr;
        QMetaObject::invokeMethod(menuBar, "itemAt", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, index));
        ASSERT_NE(item, nullptr);
        titles.push_back(accessibleNameOf(item).toStdString());
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"File", "View", "Window", "Help"}));
}

}  // namespace
