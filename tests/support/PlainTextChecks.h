#pragma once

// Checks that a view draws a name another computer chose as the characters
// it is written with, never as markup.

#include <QAccessible>
#include <QFont>
#include <QFontMetricsF>
#include <QObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QVariant>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace pax::testing {

// A name written to look like markup: bold tags around a word, an ampersand
// and an image that must never be fetched.
inline const QString kMarkupName = QStringLiteral("<b>Studio</b> & <img src=\"file:///nowhere/x.png\">");

// The text item drawing `needle` in `control`: the control itself, its content
// (a tooltip's, a menu item's) or an item within.
inline QQuickItem* textItemShowing(QObject* control, const QString& needle) {
    if (!control) return nullptr;
    std::vector<QQuickItem*> pending;
    if (auto* item = qobject_cast<QQuickItem*>(control)) pending.push_back(item);
    if (auto* content = control->property("contentItem").value<QQuickItem*>()) pending.push_back(content);
    while (!pending.empty()) {
        QQuickItem* item = pending.back();
        pending.pop_back();
        if (item->property("textFormat").isValid() && item->property("text").toString().contains(needle))
            return item;
        for (QQuickItem* child : item->childItems()) pending.push_back(child);
    }
    return nullptr;
}

// Drawn as written: as wide as its characters in its font. Markup would draw
// only what stands between the tags, and lose most of `name`'s width.
inline ::testing::AssertionResult drawnAsWritten(QQuickItem* text, const QString& name) {
    if (!text) return ::testing::AssertionFailure() << "no text item shows \"" << name.toStdString() << "\"";
    const QString written = text->property("text").toString();
    const QFontMetricsF metrics(text->property("font").value<QFont>());
    const qreal literal = metrics.horizontalAdvance(written);
    const qreal drawn = text->implicitWidth();
    if (literal - drawn < 0.25 * metrics.horizontalAdvance(name)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "\"" << written.toStdString() << "\" drawn " << drawn << " wide, written " << literal;
}

// The text items in `root`'s window (its open popups included) that show
// `needle` in a format that reads markup, each as "objectName or type: text";
// empty when every one of them draws it as written.
inline std::vector<std::string> markupReadersShowing(QQuickItem* root, const QString& needle) {
    std::vector<std::string> found;
    if (!root) return found;
    std::vector<QQuickItem*> pending{root->window() ? root->window()->contentItem() : root};
    while (!pending.empty()) {
        QQuickItem* item = pending.back();
        pending.pop_back();
        const QVariant format = item->property("textFormat");
        if (format.isValid() && format.toInt() != Qt::PlainText &&
            item->property("text").toString().contains(needle)) {
            const QString name = item->objectName().isEmpty()
                                     ? QString::fromLatin1(item->metaObject()->className())
                                     : item->objectName();
            found.push_back((name + QStringLiteral(": ") + item->property("text").toString()).toStdString());
        }
        for (QQuickItem* child : item->childItems()) pending.push_back(child);
    }
    return found;
}

// What a screen reader reaches in the window: the role and name of every
// node of the accessibility tree that is not hidden, walked from the window
// down as the AT-SPI bridge publishes it.
inline std::vector<std::pair<QAccessible::Role, QString>> readableNodes(QQuickWindow* window) {
    std::vector<std::pair<QAccessible::Role, QString>> nodes;
    std::vector<QAccessibleInterface*> pending{QAccessible::queryAccessibleInterface(window)};
    while (!pending.empty()) {
        QAccessibleInterface* node = pending.back();
        pending.pop_back();
        if (!node || !node->isValid() || node->state().invisible) continue;
        nodes.emplace_back(node->role(), node->text(QAccessible::Name));
        for (int i = node->childCount() - 1; i >= 0; --i) pending.push_back(node->child(i));
    }
    return nodes;
}

inline int readableCount(const std::vector<std::pair<QAccessible::Role, QString>>& nodes,
                         QAccessible::Role role, const QString& name) {
    return int(std::count(nodes.begin(), nodes.end(), std::make_pair(role, name)));
}

// What assistive technology reads as the item's name.
inline QString accessibleNameOf(QObject* item) {
    QAccessibleInterface* face = item ? QAccessible::queryAccessibleInterface(item) : nullptr;
    return face ? face->text(QAccessible::Name) : QString();
}

}  // namespace pax::testing
