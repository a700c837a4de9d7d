// An item tree a Loader unloads goes by deferred deletion; on the way out no
// item of it may turn visible (each such change is announced to a screen
// reader from inside a destructor, which crashed the application).

#include "Shell/QuietTeardown.h"
#include "support/ViewHarness.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQuickItem>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using pax::testing::ViewHarness;

// The viewer's shape: a Loader's item holding a closed dialog with a standard
// button, a nested item and a repeater's delegates.
constexpr auto kLoaded = R"(
import QtQuick
import QtQuick.Controls
Item {
    width: 300; height: 200
    Loader {
        objectName: "loader"
        anchors.fill: parent
        sourceComponent: Item {
            objectName: "loaded"
            Item { Rectangle { objectName: "nested"; width: 10; height: 10 } }
            Row { Repeater { model: 3; Button { text: "B" + index } } }
            Dialog { objectName: "notice"; title: "Paxellon"; standardButtons: Dialog.Ok }
        }
    }
}
)";

// Every item reachable from `root`: its visual children and what it owns
// (a popup's item among them).
std::vector<QQuickItem*> itemsUnder(QObject* root) {
    std::vector<QQuickItem*> items;
    std::vector<QObject*> pending{root};
    while (!pending.empty()) {
        QObject* next = pending.back();
        pending.pop_back();
        if (auto* item = qobject_cast<QQuickItem*>(next)) {
            if (std::find(items.begin(), items.end(), item) != items.end()) continue;
            items.push_back(item);
            for (QQuickItem* child : item->childItems()) pending.push_back(child);
        }
        for (QObject* child : next->children()) pending.push_back(child);
    }
    return items;
}

// Unloads the loader and deletes its tree; how many of the tree's items
// changed their visibility while it was deleted.
int visibilityChangesDuringTeardown(ViewHarness& view) {
    QPointer<QObject> loaded = view.find(QStringLiteral("loaded"));
    EXPECT_NE(loaded, nullptr);
    if (!loaded) return -1;
    // The dialog's button box makes its buttons when it is first polished.
    ViewHarness::settle();
    const auto items = itemsUnder(loaded);
    EXPECT_GT(items.size(), 8u);
    auto counter = std::make_unique<QObject>();
    int changes = 0;
    view.item(QStringLiteral("loader"))->setProperty("active", false);
    for (QQuickItem* item : items)
        QObject::connect(item, &QQuickItem::visibleChanged, counter.get(), [&changes] { ++changes; });
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(loaded.isNull()) << "the unloaded tree was not deleted";
    return changes;
}

TEST(QuietTeardown, AnUnloadedTreeIsDeletedWithoutAnyOfItsItemsTurningVisible) {
    {
        // Without the hook the fixture shows the fault: items hidden only by
        // their parent turn visible as it takes them out.
        ViewHarness view;
        view.load(QString::fromUtf8(kLoaded));
        EXPECT_GT(visibilityChangesDuringTeardown(view), 0);
    }
    pax::installQuietTeardown();
    pax::installQuietTeardown();  // once is enough; again changes nothing
    ViewHarness view;
    view.load(QString::fromUtf8(kLoaded));
    EXPECT_EQ(visibilityChangesDuringTeardown(view), 0);
    // A shown item keeps its visibility: only what nothing shows is hidden.
    auto* loader = view.item(QStringLiteral("loader"));
    pax::hideBeforeTeardown(loader);
    EXPECT_TRUE(loader->isVisible());
}

}  // namespace
