/*
 * Hosts a QML view in a real window and drives it with synthetic input. load() fills root_ and
 * window_, which the lookups, input methods and grabs then use, so it has to come first. Lookups
 * go by objectName through both the object tree and the visual tree. Input methods end in
 * settle(), so a test can read the outcome straight after the call.
 */
#include "support/ViewHarness.h"

#include <QtQuickTest/quicktest.h>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace pax::testing {

namespace {

// Depth first, and the first match wins, so a duplicated objectName yields whichever object is met
// first. A null root gives null, which lets find() run before load().
QObject* findIn(QObject* root, const QString& objectName) {
    if (!root) return nullptr;
    if (root->objectName() == objectName) return root;
    if (auto* found = root->findChild<QObject*>(objectName)) return found;
    // Items reached only through the visual tree (delegates, popups' contents).
    if (auto* item = qobject_cast<QQuickItem*>(root)) {
        for (auto* child : item->childItems()) {
            if (auto* found = findIn(child, objectName)) return found;
        }
    }
    if (auto* window = qobject_cast<QQuickWindow*>(root)) return findIn(window->contentItem(), objectName);
    return nullptr;
}

}  // namespace

ViewHarness::ViewHarness() {
    // Before the first window of the process; pixels then match on every machine.
    static const bool software = [] {
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        return true;
    }();
    (void)software;
    engine_ = std::make_unique<QQmlEngine>();
    // Where the statically linked modules keep their QML files.
    engine_->addImportPath(QStringLiteral("qrc:/"));
}

ViewHarness::~ViewHarness() {
    // When the root is itself a Window, window_ and root_ are the same object and ownsWindow_
    // stays false, so it is deleted once. A wrapped Item has the window's content item only as its
    // visual parent, not its owner, so it needs its own delete. The engine goes last because the
    // objects' bindings and contexts depend on it.
    if (ownsWindow_) delete window_;
    delete root_;
    engine_.reset();
    settle();
}

QQmlEngine& ViewHarness::engine() {
    return *engine_;
}

void ViewHarness::setContextObject(const QString& name, QObject* object) {
    engine_->rootContext()->setContextProperty(name, object);
}

// Meant for one call per harness: the destructor frees only the latest root and window.
void ViewHarness::load(const QString& qml, int width, int height) {
    QQmlComponent component(engine_.get());
    component.setData(qml.toUtf8(), QUrl(QStringLiteral("qrc:/paxellon-view-test.qml")));
    root_ = component.create();
    if (!root_) throw std::runtime_error(component.errorString().toStdString());
    if (auto* window = qobject_cast<QQuickWindow*>(root_)) {
        window_ = window;
        // A Window is resized only when both sides are given; for an Item each side is decided
        // separately.
        if (width > 0 && height > 0) window_->resize(width, height);
    } else if (auto* item = qobject_cast<QQuickItem*>(root_)) {
        window_ = new QQuickWindow;
        ownsWindow_ = true;
        window_->setColor(Qt::black);
        item->setParentItem(window_->contentItem());
        // An asked size wins, then the item's own, then its implicit one, rounded up and at least
        // 1. With nothing asked, width 0 and implicit width 120.4, the window is 121 wide.
        auto side = [](int asked, qreal own, qreal implicit) {
            if (asked > 0) return asked;
            return std::max(1, int(std::ceil(own > 0 ? own : implicit)));
        };
        const int w = side(width, item->width(), item->implicitWidth());
        const int h = side(height, item->height(), item->implicitHeight());
        // A side left at 0 is not written, so the item keeps its own size or binding there.
        if (width > 0) item->setWidth(width);
        if (height > 0) item->setHeight(height);
        window_->resize(w, h);
    } else {
        throw std::runtime_error("the QML text made neither an Item nor a Window");
    }
    window_->show();
    if (!QTest::qWaitForWindowExposed(window_))
        throw std::runtime_error("the view's window was never exposed");
    settle();
}

QObject* ViewHarness::find(const QString& objectName) const {
    if (auto* found = findIn(root_, objectName)) return found;
    // A menu's rows made by a repeater live only in the window's overlay.
    return window_ ? findIn(window_->contentItem(), objectName) : nullptr;
}

QQuickItem* ViewHarness::item(const QString& objectName) const {
    // The cast gives null for a missing name and also for an object that is not an Item, so both
    // throw.
    auto* found = qobject_cast<QQuickItem*>(find(objectName));
    if (!found) throw std::runtime_error("no item named " + objectName.toStdString());
    return found;
}

QVariant ViewHarness::property(const QString& objectName, const char* name) const {
    auto* object = find(objectName);
    if (!object) throw std::runtime_error("no object named " + objectName.toStdString());
    // An object without such a property gives an invalid QVariant, which text() turns into an
    // empty string.
    return object->property(name);
}

QString ViewHarness::text(const QString& objectName) const {
    return property(objectName, "text").toString();
}

bool ViewHarness::visible(const QString& objectName) const {
    auto* found = item(objectName);
    // An item a layout shows gets its size when the window next polishes,
    // which a busy machine can leave until after the events just processed.
    if (window_) QQuickTest::qWaitForPolish(window_);
    // isVisible() also takes hidden ancestors into account; the size check rules out items that
    // are shown but have collapsed to nothing.
    return found->isVisible() && found->width() > 0 && found->height() > 0;
}

bool ViewHarness::enabled(const QString& objectName) const {
    return item(objectName)->isEnabled();
}

QPoint ViewHarness::scenePoint(const QString& objectName, std::optional<QPointF> local) const {
    auto* found = item(objectName);
    // Rows and layouts place their children when the window polishes, which a
    // busy machine can leave until after the events a test just processed: the
    // item would be hit where it stood before.
    QQuickTest::qWaitForPolish(window_);
    // Read after the polish, so the centre uses the final size. A 100 by 30 item at scene position
    // (20, 40) gives local (50, 15) and scene (70, 55).
    const QPointF point = local.value_or(QPointF(found->width() / 2, found->height() / 2));
    return found->mapToScene(point).toPoint();
}

void ViewHarness::click(const QString& objectName, std::optional<QPointF> local) {
    clickAt(scenePoint(objectName, local));
}

void ViewHarness::clickAt(QPoint scenePosition) {
    QTest::mouseClick(window_, Qt::LeftButton, Qt::NoModifier, scenePosition);
    settle();
}

// Leaves the button down until release(), so a test can check the pressed state or let go
// somewhere else.
void ViewHarness::press(QPoint scenePosition) {
    QTest::mousePress(window_, Qt::LeftButton, Qt::NoModifier, scenePosition);
    settle();
}

void ViewHarness::release(QPoint scenePosition) {
    QTest::mouseRelease(window_, Qt::LeftButton, Qt::NoModifier, scenePosition);
    settle();
}

void ViewHarness::key(int key, Qt::KeyboardModifiers modifiers) {
    QTest::keyClick(window_, Qt::Key(key), modifiers);
    settle();
}

void ViewHarness::typeText(const QString& text) {
    // Key events carrying the text, as an input method would deliver it.
    for (const QChar c : text) {
        // Key code 0 leaves only the text to act on; handlers that look for a particular key need
        // key() instead.
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QGuiApplication::sendEvent(window_, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QGuiApplication::sendEvent(window_, &release);
    }
    settle();
}

QImage ViewHarness::grab() {
    settle();
    // One fixed format, whatever the window returns, keeps pixel comparisons uniform.
    return window_->grabWindow().convertToFormat(QImage::Format_ARGB32);
}

void ViewHarness::keep(const QString& name) {
    const QString folder = qEnvironmentVariable("PAXELLON_VIEW_SHOTS");
    // Without the variable no frame is drawn at all.
    if (!folder.isEmpty()) grab().save(folder + "/" + name + ".png");
}

QColor ViewHarness::pixel(QPoint scenePosition) {
    const auto image = grab();
    const qreal ratio = image.devicePixelRatio();
    // Scene positions are in logical units and the image in device pixels: at ratio 2, (10, 5)
    // reads pixel (20, 10).
    return image.pixelColor(QPoint(int(scenePosition.x() * ratio), int(scenePosition.y() * ratio)));
}

void ViewHarness::settle() {
    // processEvents() does not itself deliver deleteLater() requests made outside an event loop,
    // so they are sent explicitly, for every receiver. Going first lets the pass below handle
    // whatever the deletions post.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

}  // namespace pax::testing
