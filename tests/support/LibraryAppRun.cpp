#include "support/LibraryAppRun.h"

#include "support/Eventually.h"

#include <QSettings>

#include <chrono>
#include <csignal>
#include <stdexcept>

namespace pax::testing {

namespace fs = std::filesystem;

LibraryAppRun::LibraryAppRun(Options options) {
    RunningApp::Options app;
    app.environment = bus_.applicationEnvironment();
    app.windowManager = options.windowManager;
    app.prepareHome = [options](const fs::path& home) {
        prepareLibrary(home, options.library);
        if (options.keepPhotosWithoutCamera)
            QSettings(QString::fromStdString((home / ".config/Paxellon/Paxellon.ini").string()),
                      QSettings::IniFormat)
                .setValue(QStringLiteral("ignoreNonCameraImages"), false);
        if (options.moreHome) options.moreHome(home);
    };
    app_ = std::make_unique<RunningApp>(app);
    const auto windows = app_->windowIds(QStringLiteral("Paxellon"));
    if (windows.size() != 1) throw std::runtime_error("expected one main window:\n" + app_->output());
    window_ = windows.front();
}

LibraryAppRun::~LibraryAppRun() = default;

QRect LibraryAppRun::geometry() const {
    return windowGeometry(display(), window_);
}

AccessibleTree LibraryAppRun::waitFor(const std::function<bool(const AccessibleTree&)>& condition) const {
    return bus_.waitForTree(display(), condition);
}

AccessibleTree LibraryAppRun::sidebarShown(const std::string& row) const {
    return waitFor([&](const AccessibleTree& tree) { return tree.find("list item", row) != nullptr; });
}

void LibraryAppRun::chooseFromRowMenu(const std::string& row, const std::string& item) const {
    const auto sidebar = sidebarShown(row);
    clickAt(display(), sidebar.find("list item", row)->extents.center(), true);
    const auto menu = waitFor([&](const AccessibleTree& tree) {
        const auto* entry = tree.find("menu item", item);
        return entry && !entry->extents.isEmpty();
    });
    clickAt(display(), menu.find("menu item", item)->extents.center());
}

void LibraryAppRun::selectRow(const std::string& row) const {
    const auto sidebar = sidebarShown(row);
    clickAt(display(), sidebar.find("list item", row)->extents.center());
    waitFor([&](const AccessibleTree& tree) {
        const auto* chosen = tree.find("list item", row);
        return chosen && chosen->selected;
    });
}

QImage LibraryAppRun::shot(const std::string& name) const {
    return shotOf(window_, name);
}

QImage LibraryAppRun::shotOf(const QString& window, const std::string& name) const {
    return captureWindow(display(), window, home() / (name + ".png"));
}

QImage LibraryAppRun::shotWhen(const std::string& name, const std::function<bool(const QImage&)>& ready) const {
    QImage image;
    eventually(
        [&] {
            image = shot(name);
            return ready(image);
        },
        std::chrono::seconds(60));
    return image;
}

std::vector<std::string> LibraryAppRun::sql(const std::string& statement) const {
    const auto result = runTool(QStringLiteral("sqlite3"),
                                {QString::fromStdString((app_->expectedLibraryFolder() / "index.sqlite").string()),
                                 QString::fromStdString(statement)});
    if (result.exitCode != 0) throw std::runtime_error("sqlite3 failed: " + result.output);
    std::vector<std::string> lines;
    std::string line;
    for (char c : result.output) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

int LibraryAppRun::stop() {
    return app_->stop(SIGTERM);
}

}  // namespace pax::testing
