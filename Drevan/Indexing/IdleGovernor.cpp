/*
 * Judges whether the user is away by the time since the last input or activation. An event filter
 * on the application object resets one timestamp for chosen event types and lets the events travel
 * on. isIdle compares that timestamp with a threshold, after low power or heat has had its chance
 * to veto. The constructor fills unset callbacks before it first reads the clock, and later calls
 * rely on that.
 */
#include "Indexing/IdleGovernor.h"

#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>

#include <fstream>
#include <string>

namespace pax {

bool IdleGovernor::systemLowPowerMode() {
    // Where the file cannot be read, the line stays empty and the answer is false.
    std::ifstream in("/sys/firmware/acpi/platform_profile");
    std::string profile;
    std::getline(in, profile);
    return profile == "low-power";
}

IdleGovernor::IdleGovernor(QObject* parent) : IdleGovernor(Environment{}, parent) {}

IdleGovernor::IdleGovernor(Environment environment, QObject* parent)
    : QObject(parent), environment_(std::move(environment)) {
    if (!environment_.now) environment_.now = [] { return std::chrono::steady_clock::now(); };
    if (!environment_.lowPowerMode) environment_.lowPowerMode = systemLowPowerMode;
    if (!environment_.thermalState) environment_.thermalState = [] { return ThermalState::nominal; };
    // Creation counts as an interaction, so a full threshold must pass before the first idle
    // answer.
    lastInteraction_ = environment_.now();
    if (auto* app = QCoreApplication::instance()) {
        app->installEventFilter(this);
        if (auto* gui = qobject_cast<QGuiApplication*>(app)) {
            connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
                if (state == Qt::ApplicationActive) recordInteraction();
            });
        }
    }
}

IdleGovernor::~IdleGovernor() {
    if (auto* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

void IdleGovernor::recordInteraction() {
    lastInteraction_ = environment_.now();
}

bool IdleGovernor::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::Wheel:
        case QEvent::NativeGesture:
        case QEvent::TouchBegin:
            recordInteraction();
            break;
        case QEvent::ApplicationActivate:
            recordInteraction();
            break;
        default:
            break;
    }
    // The base class answers false, so the event still reaches its receiver.
    return QObject::eventFilter(watched, event);
}

bool IdleGovernor::isIdle() const {
    bool active;
    if (environment_.applicationIsActive)
        active = environment_.applicationIsActive();
    else if (auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        active = gui->applicationState() == Qt::ApplicationActive;
    else
        active = false;
    // After 90 seconds without input the user counts as away if the application is inactive (60),
    // but not while it is active (180).
    auto threshold = std::chrono::seconds(active ? 180 : 60);
    if (environment_.lowPowerMode()) return false;
    ThermalState thermal = environment_.thermalState();
    if (thermal == ThermalState::serious || thermal == ThermalState::critical) return false;
    return environment_.now() - lastInteraction_ >= threshold;
}

}  // namespace pax
