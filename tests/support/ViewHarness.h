#pragma once

// Loads a view from a line of QML into an offscreen window drawn by the
// software renderer, so tests can find its controls by objectName, read them,
// press them with real mouse and key events and grab its pixels.
//
//   ViewHarness view;
//   view.setContextObject("model", &fakeModel);
//   view.load("import Paxellon.Shell\nDrevanPrimaryButtonStyle { objectName: \"go\"; text: \"Go\" }");
//   view.click("go");

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

class QQmlEngine;
class QQuickItem;
class QQuickWindow;

namespace pax::testing {

class ViewHarness {
public:
    ViewHarness();
    ~ViewHarness();
    ViewHarness(const ViewHarness&) = delete;
    ViewHarness& operator=(const ViewHarness&) = delete;

    QQmlEngine& engine();
    // A name the QML text can use, set before load().
    void setContextObject(const QString& name, QObject* object);

    // Creates the view; an Item goes into a window of its own size (else its
    // implicit size, or `width` × `height`), a Window is shown as it is. Throws std::runtime_error
    // with the QML errors when the text does not load.
    void load(const QString& qml, int width = 0, int height = 0);

    QQuickWindow* window() const { return window_; }
    QObject* root() const { return root_; }
    // The object of that objectName (the root too), or null.
    QObject* find(const QString& objectName) const;
    QQuickItem* item(const QString& objectName) const;  // throws when absent

    QVariant property(const QString& objectName, const char* name) const;
    QString text(const QString& objectName) const;
    bool visible(const QString& objectName) const;
    bool enabled(const QString& objectName) const;

    // Scene position of a point given relative to the item (its centre by default).
    QPoint scenePoint(const QString& objectName, std::optional<QPointF> local = std::nullopt) const;
    void click(const QString& objectName, std::optional<QPointF> local = std::nullopt);
    void clickAt(QPoint scenePosition);
    void press(QPoint scenePosition);
    void release(QPoint scenePosition);
    void key(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void typeText(const QString& text);

    // A frame drawn now.
    QImage grab();
    // Saves a frame as `name`.png in the folder PAXELLON_VIEW_SHOTS names, for a
    // person to look at; nothing when it names none.
    void keep(const QString& name);
    QColor pixel(QPoint scenePosition);

    // Processes pending events (bindings, deferred deletes).
    static void settle();

private:
    std::unique_ptr<QQmlEngine> engine_;
    QObject* root_ = nullptr;
    QQuickWindow* window_ = nullptr;
    bool ownsWindow_ = false;
};

}  // namespace pax::testing
