#include "Shell/QuietTeardown.h"

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QQuickItem>

#include <QSet>

#include <vector>

namespace pax {

namespace {

// ~QQuickItem takes its children out of itself one by one. A child that is
// hidden only because an ancestor is (the closed popup's buttons, everything
// under a Loader's unloaded item) counts as shown once it has no parent, so
// it announces itself to a screen reader and emits visibleChanged from inside
// its parent's destructor, where Qt 6.4's controls answer through objects
// already gone (the application crashed closing the viewer while a reader
// listened). Explicitly hidden, such an item stays hidden whatever its
// parent, so nothing changes during the teardown. An item that shows is left
// alone: it loses nothing by being taken out, and hiding it would run its
// handlers.
class TeardownFilter final : public QObject {
public:
    using QObject::QObject;

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::DeferredDelete) hideBeforeTeardown(watched);
        return false;
    }
};

}  // namespace

void hideBeforeTeardown(QObject* object) {
    if (!object) return;
    std::vector<QObject*> pending{object};
    QSet<QObject*> seen;
    while (!pending.empty()) {
        QObject* next = pending.back();
        pending.pop_back();
        if (seen.contains(next)) continue;
        seen.insert(next);
        if (auto* item = qobject_cast<QQuickItem*>(next)) {
            if (!item->isVisible()) item->setVisible(false);
            // Visual children need not be owned by their parent (a Repeater's
            // or a view's delegates are not); they are taken out all the same.
            for (QQuickItem* child : item->childItems()) pending.push_back(child);
        }
        for (QObject* child : next->children()) pending.push_back(child);
    }
}

void installQuietTeardown() {
    static TeardownFilter* const filter = [] {
        auto* made = new TeardownFilter(QCoreApplication::instance());
        QCoreApplication::instance()->installEventFilter(made);
        return made;
    }();
    (void)filter;
}

}  // namespace pax
