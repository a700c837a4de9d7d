#include "Shell/AccessibleStates.h"

#include <QAccessible>
#include <QQuickItem>
#include <QtQuick/private/qaccessiblequickitem_p.h>
#include <QtQuick/private/qquickitem_p.h>

namespace pax {

namespace {

// Qt Quick's own interface leaves an item's enabled state out of what it
// reports; everything else stays Qt's.
class DisabledAwareItem final : public QAccessibleQuickItem {
public:
    explicit DisabledAwareItem(QQuickItem* item) : QAccessibleQuickItem(item) {
        QObject::connect(item, &QQuickItem::enabledChanged, item, [item] {
            QAccessible::State changed;
            changed.disabled = true;
            changed.focusable = true;
            QAccessibleStateChangeEvent event(item, changed);
            QAccessible::updateAccessibility(&event);
        });
    }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleQuickItem::state();
        if (!item()->isEnabled()) {
            state.disabled = true;
            state.focusable = false;
        }
        return state;
    }
};

QAccessibleInterface* disabledAwareFactory(const QString& className, QObject* object) {
    auto* item = qobject_cast<QQuickItem*>(object);
    // Answered for the most derived class, which is asked first, so Qt
    // Quick's own factory (asked at QQuickItem) is never reached for it.
    if (!item || className != QLatin1String(object->metaObject()->className())) return nullptr;
    if (!QQuickItemPrivate::get(item)->isAccessible) return nullptr;
    return new DisabledAwareItem(item);
}

}  // namespace

void installAccessibleDisabledStates() {
    static const bool installed = [] {
        QAccessible::installFactory(&disabledAwareFactory);
        return true;
    }();
    (void)installed;
}

}  // namespace pax
