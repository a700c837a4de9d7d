/*
 * Turns menu actions into calls on the tab list, the front window's sidebar, the notification hub
 * and the callbacks in Actions. Titles and enabled states are worked out afresh on each read, so
 * the constructor only passes on the change signals of their sources. Tab commands work on
 * remote_.tabSelectionOrder(), where an empty entry stands for this computer. The update
 * controller is fetched on first need and then remembered.
 */
#include "Shell/MenuCommands.h"

#include "Shell/LibrarySidebarVisibility.h"
#include "Shell/RemoteLibraries.h"
#include "Shell/SoftwareUpdateController.h"
#include "Shell/TabSelection.h"
#include "Store/AppNotifications.h"

#include <QGuiApplication>

#include <algorithm>

namespace pax {

MenuCommands::MenuCommands(RemoteLibraries& remote, Actions actions, QObject* parent)
    : QObject(parent), remote_(remote), actions_(std::move(actions)) {
    connect(&remote_, &RemoteLibraries::tabsChanged, this, &MenuCommands::positionTitlesChanged);
    connect(&remote_, &RemoteLibraries::selectedChanged, this, &MenuCommands::positionTitlesChanged);
    connect(&LibrarySidebarRegistry::instance(), &LibrarySidebarRegistry::changed, this,
            &MenuCommands::sidebarChanged);
    // The sidebar title depends on the window in front, so a focus change counts as a sidebar
    // change. The cast gives null without a GUI application object, and focus is then not
    // followed.
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::focusWindowChanged, this, &MenuCommands::sidebarChanged);
}

MenuCommands::~MenuCommands() = default;

QWindow* MenuCommands::keyWindow() const {
    if (actions_.keyWindow) return actions_.keyWindow();
    return QGuiApplication::focusWindow();
}

bool MenuCommands::hasSheet(const QWindow* window) {
    if (!window) return false;
    if (window->property("sheetPresented").toBool()) return true;
    // Any open modal popup of the window's views counts as its sheet.
    const auto children = window->findChildren<QObject*>();
    return std::any_of(children.begin(), children.end(), [](const QObject* child) {
        return child->inherits("QQuickPopup") && child->property("modal").toBool() &&
               child->property("opened").toBool();
    });
}

SoftwareUpdateController& MenuCommands::updater() const {
    if (!updater_) {
        // Asking for the controller may create it, so its signal is connected here and not in the
        // constructor. The QPointer turns null if the controller is destroyed, and the next call
        // fetches and connects again.
        updater_ = &actions_.updater();
        connect(updater_, &SoftwareUpdateController::canCheckForUpdatesChanged, this,
                &MenuCommands::canCheckForUpdatesChanged);
    }
    return *updater_;
}

QString MenuCommands::sidebarTitle() const {
    // A window without a sidebar reads "Hide Sidebar", with sidebarEnabled() false.
    const auto* visibility = LibrarySidebarVisibility::forWindow(keyWindow());
    return visibility && visibility->detailOnly() ? QStringLiteral("Show Sidebar")
                                                  : QStringLiteral("Hide Sidebar");
}

bool MenuCommands::sidebarEnabled() const {
    return LibrarySidebarVisibility::forWindow(keyWindow()) != nullptr;
}

void MenuCommands::toggleSidebar() {
    if (auto* visibility = LibrarySidebarVisibility::forWindow(keyWindow()))
        visibility->setDetailOnly(!visibility->detailOnly());
}

QStringList MenuCommands::positionTitles() const {
    const auto order = remote_.tabSelectionOrder();
    QStringList titles;
    // An order of eleven entries gives eight titles, an order of three gives three.
    const auto count = std::min<std::size_t>(8, order.size());
    for (std::size_t index = 0; index < count; ++index) {
        const auto& entry = order[index];
        if (!entry) {
            titles << QStringLiteral("Show This Computer");
        } else if (const auto tab = remote_.tabForHost(*entry)) {
            titles << QStringLiteral("Show ") + tab->hostName;
        } else {
            // The host has no tab to take a name from; a numbered title keeps the later titles at
            // their positions. Index 2 gives "Show Tab 3".
            titles << QStringLiteral("Show Tab %1").arg(index + 1);
        }
    }
    return titles;
}

bool MenuCommands::canCheckForUpdates() const {
    return updater().canCheckForUpdates();
}

void MenuCommands::openAnotherComputersLibrary() {
    auto& notifications = AppNotifications::instance();
    // Set before the window is shown, so views created by showMainWindow() can find the request;
    // views that already exist get the signal below.
    notifications.pendingRemotePairing = true;
    showMainWindow();
    Q_EMIT notifications.showRemotePairing();
}

void MenuCommands::closeTab() {
    auto* window = keyWindow();
    if (!window) return;
    const auto selected = remote_.selected();
    // A tab is closed only when the window in front holds the tab strip, has no sheet open and a
    // remote tab is selected. Otherwise the window itself closes, also when this computer's entry
    // is selected, as selected is then empty.
    if (!hasSheet(window) && tabStripWindow_ && tabStripWindow_ == window && selected) {
        remote_.closeTabSelectingNeighbour(*selected);
        return;
    }
    window->close();
}

void MenuCommands::closeWindow() {
    if (auto* window = keyWindow()) window->close();
}

void MenuCommands::cycle(int step) {
    remote_.setSelected(cycledTabSelection(remote_.selected(), step, remote_.tabSelectionOrder()));
}

void MenuCommands::showTabAtPosition(int position) {
    // A position without an entry leaves the selection as it is.
    if (const auto entry = tabSelectionAtPosition(position, remote_.tabSelectionOrder()))
        remote_.setSelected(*entry);
}

void MenuCommands::showLastTab() {
    const auto order = remote_.tabSelectionOrder();
    if (!order.empty()) remote_.setSelected(order.back());
}

void MenuCommands::showMainWindow() {
    if (actions_.showMainWindow) actions_.showMainWindow();
}

void MenuCommands::openSettings() {
    if (actions_.openSettings) actions_.openSettings();
}

void MenuCommands::quit() {
    if (actions_.quit) actions_.quit();
}

void MenuCommands::checkForUpdates() {
    auto& controller = updater();
    if (controller.canCheckForUpdates()) controller.checkForUpdates();
}

void MenuCommands::showWelcomeTour() {
    Q_EMIT AppNotifications::instance().showDrevanTour();
}

}  // namespace pax
