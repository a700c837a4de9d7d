#include "Previews/PreviewUpgradeIdleActivity.h"

#include "Platform/Clocks.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMouseEvent>

#include <chrono>

namespace pax {

namespace {

// Watches the events dispatched to this application. It holds the activity
// weakly and never consumes an event.
class InteractionMonitor final : public QObject {
public:
    explicit InteractionMonitor(std::weak_ptr<PreviewUpgradeIdleActivity> activity)
        : activity_(std::move(activity)) {}

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (isInteraction(event)) mark(activity_);
        return QObject::eventFilter(watched, event);
    }

    static void mark(const std::weak_ptr<PreviewUpgradeIdleActivity>& activity) {
        if (const auto alive = activity.lock()) alive->markInteraction();
    }

private:
    static bool isInteraction(const QEvent* event) {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:  // the second press of a double click
            case QEvent::KeyPress:
            case QEvent::Wheel:
                return true;
            case QEvent::MouseMove:
                // A drag, not a plain move: only with the left or right button held.
                return (static_cast<const QMouseEvent*>(event)->buttons() &
                        (Qt::LeftButton | Qt::RightButton)) != Qt::NoButton;
            default:
                return false;
        }
    }

    std::weak_ptr<PreviewUpgradeIdleActivity> activity_;
};

double monotonicSeconds() {
    return std::chrono::duration<double>(MonotonicClock::now().time_since_epoch()).count();
}

}  // namespace

std::shared_ptr<PreviewUpgradeIdleActivity> PreviewUpgradeIdleActivity::create(double idleDelay, Clock now) {
    return std::shared_ptr<PreviewUpgradeIdleActivity>(
        new PreviewUpgradeIdleActivity(idleDelay, std::move(now)));
}

PreviewUpgradeIdleActivity::PreviewUpgradeIdleActivity(double idleDelay, Clock now)
    : idleDelay_(idleDelay), now_(now ? std::move(now) : Clock(monotonicSeconds)), lastInteraction_(now_()) {}

PreviewUpgradeIdleActivity::~PreviewUpgradeIdleActivity() {
    // Its handlers would find nothing to mark any more; take them away with it.
    delete monitor_.data();
}

void PreviewUpgradeIdleActivity::start() {
    if (monitor_) return;
    auto* app = QCoreApplication::instance();
    if (!app) return;
    auto* monitor = new InteractionMonitor(weak_from_this());
    monitor_ = monitor;
    app->installEventFilter(monitor);
    if (auto* gui = qobject_cast<QGuiApplication*>(app)) {
        std::weak_ptr<PreviewUpgradeIdleActivity> weak = weak_from_this();
        QObject::connect(gui, &QGuiApplication::applicationStateChanged, monitor,
                         [weak](Qt::ApplicationState state) {
                             if (state != Qt::ApplicationActive) return;
                             // Marked on a later turn of the main loop, as a task of its own.
                             QMetaObject::invokeMethod(
                                 QCoreApplication::instance(), [weak] { InteractionMonitor::mark(weak); },
                                 Qt::QueuedConnection);
                         });
    }
}

void PreviewUpgradeIdleActivity::markInteraction() {
    lastInteraction_ = now_();
}

bool PreviewUpgradeIdleActivity::isIdle() const {
    // NaN compares false: a clock that cannot be compared never counts as idle.
    return now_() - lastInteraction_ >= idleDelay_;
}

}  // namespace pax
