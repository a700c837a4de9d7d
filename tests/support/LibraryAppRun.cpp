/*
 * Drives the real application from outside as a user would and reads back what it shows. The
 * constructor prepares a home folder, launches the application on a private session bus and finds
 * its main window. From then on input goes out through xdotool, while answers come from
 * accessibility trees, screenshots and the library's SQLite index. Actions mostly follow one
 * pattern: wait until a tree shows the target, click the centre of its extents in that same tree,
 * then wait for the tree that proves the effect. The X id in window_ belongs to one launch, so
 * relaunch() looks it up again.
 */
#include "support/LibraryAppRun.h"

#include "support/EventLoopPinger.h"
#include "support/Eventually.h"

#include <QSettings>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <set>
#include <stdexcept>

namespace pax::testing {

namespace fs = std::filesystem;

// The member bus_ is declared before app_, so it is already running when its variables are asked
// for here and the application can be given its address at launch.
LibraryAppRun::LibraryAppRun(Options options) {
    RunningApp::Options app;
    app.environment = bus_.applicationEnvironment();
    app.environment.insert(app.environment.end(), options.environment.begin(), options.environment.end());
    app.windowManager = options.windowManager;
    app.systemTray = options.systemTray;
    app.screen = options.screen;
    app.home = options.home;
    // The options are captured by copy, so the callback does not depend on the constructor's
    // parameter. The extra step runs last and can therefore alter what the two before it wrote.
    // The temporary QSettings writes its file when it is destroyed at the end of its statement, so
    // the setting is on disk by then.
    app.prepareHome = [options](const fs::path& home) {
        if (!options.newUser) prepareLibrary(home, options.library);
        if (options.keepPhotosWithoutCamera)
            QSettings(QString::fromStdString((home / ".config/Paxellon/Paxellon.ini").string()),
                      QSettings::IniFormat)
                .setValue(QStringLiteral("ignoreNonCameraImages"), false);
        if (options.moreHome) options.moreHome(home);
    };
    app_ = std::make_unique<RunningApp>(app);
    // Must be set before findWindow(), which reads it to decide whether narrow windows are to be
    // left out.
    systemTray_ = options.systemTray;
    findWindow();
}

// The shortcut is sent to the main window, then the window list is polled until exactly one
// settings window exists. Throws with the application's output if that takes longer than a minute.
QString LibraryAppRun::openSettings(const std::string& page) const {
    pressKeys(display(), window_, QStringLiteral("ctrl+comma"));
    QStringList windows;
    if (!eventually(
            [&] {
                windows = app_->windowIds(QStringLiteral("Paxellon Settings"));
                return windows.size() == 1;
            },
            std::chrono::seconds(60)))
        throw std::runtime_error("Ctrl+, brought up no settings window:\n" + app_->output());
    const auto tree = waitFor([&](const AccessibleTree& tree) { return tree.find("page tab", page); });
    // The tab is looked up in the tree that met the condition, so the pointer cannot be null here.
    clickAt(display(), tree.find("page tab", page)->extents.center());
    // Clicking returns before the application has handled the click. Waiting for the tab to read
    // as selected keeps the caller from acting on the page shown before.
    waitFor([&](const AccessibleTree& tree) {
        const auto* tab = tree.find("page tab", page);
        return tab != nullptr && tab->selected;
    });
    return windows.front();
}

AccessibleTree LibraryAppRun::scrollTo(const QString& window, const std::string& role,
                                       const std::string& name) const {
    // Searches the nodes directly because AccessibleTree::find() passes over those that are not
    // showing, and a row still scrolled out of sight is just what is looked for here.
    return scrollTo(window, [&](const AccessibleTree& tree) -> const AccessibleNode* {
        const auto found =
            std::find_if(tree.nodes.begin(), tree.nodes.end(),
                         [&](const AccessibleNode& node) { return node.role == role && node.name == name; });
        return found == tree.nodes.end() ? nullptr : &*found;
    });
}

AccessibleTree LibraryAppRun::scrollTo(
    const QString& window, const std::function<const AccessibleNode*(const AccessibleTree&)>& find) const {
    // Measured once, so the window must stay where it is while the wheel turns.
    const QRect frame = windowGeometry(display(), window);
    AccessibleTree tree;
    for (int turn = 0; turn < 60; ++turn) {
        // Each turn moves the content, so the extents have to be read again. The condition also
        // guarantees that the lookup on the next line finds a node.
        tree = waitFor([&](const AccessibleTree& tree) { return find(tree) != nullptr; });
        const AccessibleNode* found = find(tree);
        if (found->showing && frame.contains(found->extents)) return tree;
        // Below the window, or not placed yet: down; above it, scrolled out of
        // sight or not: up.
        const bool up = !found->extents.isEmpty() && found->extents.bottom() < frame.top();
        // The wheel acts on what lies under the pointer, hence the move to the window's centre. X
        // reports the wheel as buttons: 4 is up, 5 is down. With a frame whose top is 100, a node
        // with its bottom at 79 turns the wheel up, and one starting at 950 turns it down.
        runTool(QStringLiteral("xdotool"),
                {QStringLiteral("mousemove"), QString::number(frame.center().x()),
                 QString::number(frame.center().y()), QStringLiteral("click"),
                 up ? QStringLiteral("4") : QStringLiteral("5")},
                display());
    }
    throw std::runtime_error("what was looked for never came into view:\n" + tree.describe());
}

// Called after each launch. Without a tray item the title alone must single out one window; with
// one, windows narrower than 64 pixels are dropped first. None left, or several, is an error.
void LibraryAppRun::findWindow() {
    auto windows = app_->windowIds(QStringLiteral("Paxellon"));
    // A tray item's window carries the application's name too.
    if (systemTray_)
        windows.removeIf([this](const QString& id) { return windowGeometry(display(), id).width() < 64; });
    if (windows.size() != 1) throw std::runtime_error("expected one main window:\n" + app_->output());
    window_ = windows.front();
}

// Members are destroyed in reverse order of declaration: app_ goes before bus_, so the bus still
// stands while the application is taken down.
LibraryAppRun::~LibraryAppRun() = default;

QRect LibraryAppRun::geometry() const {
    return windowGeometry(display(), window_);
}

// Only runtime errors are caught, and they are thrown again with the application's output appended
// to the tree's description.
AccessibleTree LibraryAppRun::waitFor(const std::function<bool(const AccessibleTree&)>& condition) const {
    try {
        return bus_.waitForTree(display(), condition);
    } catch (const std::runtime_error& error) {
        // An application that crashed reads as one gone from the bus: its own
        // last words say why.
        throw std::runtime_error(std::string(error.what()) + "--- application output ---\n" + app_->output());
    }
}

// Callers may dereference find("list item", row) on the returned tree without a check, as the
// condition has just found it there.
AccessibleTree LibraryAppRun::sidebarShown(const std::string& row) const {
    return waitFor([&](const AccessibleTree& tree) { return tree.find("list item", row) != nullptr; });
}

void LibraryAppRun::chooseFromRowMenu(const std::string& row, const std::string& item) const {
    const auto sidebar = sidebarShown(row);
    clickAt(display(), sidebar.find("list item", row)->extents.center(), true);
    // A menu item can be listed before it has a place on the screen. The centre of empty extents
    // would send the click elsewhere, so the wait asks for a size as well.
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

namespace {

// The showing nodes of this role inside the dialog on screen.
std::vector<const AccessibleNode*> inDialog(const AccessibleTree& tree, const std::string& role) {
    std::vector<const AccessibleNode*> found;
    // Nodes come in tree order, so a dialog's descendants are the unbroken run of deeper nodes
    // after it. With a dialog at depth 2 followed by depths 3, 4, 3, 2, the first three are inside
    // and the last ends the run. The pointers refer into the tree and last no longer than it does.
    for (std::size_t i = 0; i < tree.nodes.size(); ++i) {
        if (tree.nodes[i].role != "dialog" || !tree.nodes[i].showing) continue;
        for (std::size_t j = i + 1; j < tree.nodes.size() && tree.nodes[j].depth > tree.nodes[i].depth; ++j)
            if (tree.nodes[j].showing && tree.nodes[j].role == role) found.push_back(&tree.nodes[j]);
    }
    return found;
}

const AccessibleNode* inDialog(const AccessibleTree& tree, const std::string& role, const std::string& name) {
    for (const auto* node : inDialog(tree, role))
        if (node->name == name) return node;
    return nullptr;
}

// The names a panel lists: each row's first label (the second is its date).
std::set<std::string> listedNames(const AccessibleTree& tree) {
    std::set<std::string> names;
    for (const auto* row : inDialog(tree, "list item")) {
        // The pointer's distance from the start of the nodes is the row's index. Its first child,
        // if it has one, is the next node in tree order.
        const auto at = static_cast<std::size_t>(row - tree.nodes.data());
        if (at + 1 < tree.nodes.size() && tree.nodes[at + 1].role == "label")
            names.insert(tree.nodes[at + 1].name);
    }
    return names;
}

// A save panel's name field: once its path bar is drawn again, the one field
// that can be typed into (the filter's is not).
const AccessibleNode* nameField(const AccessibleTree& tree) {
    const AccessibleNode* found = nullptr;
    for (const auto* field : inDialog(tree, "text")) {
        if (!field->enabled) continue;
        // Two enabled fields mean the path field is still open beside the name field. Null makes
        // the waiting caller read again instead of typing into the wrong one.
        if (found) return nullptr;
        found = field;
    }
    return found;
}

}  // namespace

// The folder must exist, since its subfolders are read from disk to know what the panel should
// list once it has opened it.
void LibraryAppRun::chooseFolder(const fs::path& folder, const std::string& acceptLabel,
                                 bool waitUntilClosed) const {
    const auto accept = [&](const AccessibleTree& tree) {
        return inDialog(tree, "push button", acceptLabel);
    };
    waitFor(accept);
    std::set<std::string> inside;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_directory() && !entry.path().filename().string().starts_with("."))
            inside.insert(entry.path().filename().string());
    // Qt's own panel (no desktop offers one on this display): Ctrl+L turns its
    // path bar into a field; Return there opens the folder typed, and the
    // panel answers with the folder it shows.
    pressKeys(display(), window_, QStringLiteral("ctrl+l"));
    waitFor([](const AccessibleTree& tree) { return inDialog(tree, "text", "") != nullptr; });
    // Selects what the path field already holds, so that the typed path replaces it.
    pressKeys(display(), window_, QStringLiteral("ctrl+a"));
    typeText(display(), window_, QString::fromStdString(folder.string()));
    pressKeys(display(), window_, QStringLiteral("Return"));
    handledSoFar(display(), window_);
    // An enabled button is not enough, as it may still stand for the folder shown before. A folder
    // holding Trips, Family and .cache must list exactly Family and Trips before the click.
    const auto ready = waitFor([&](const AccessibleTree& tree) {
        const auto* button = accept(tree);
        return button && button->enabled && listedNames(tree) == inside;
    });
    clickAt(display(), accept(ready)->extents.center());
    if (waitUntilClosed) waitFor([&](const AccessibleTree& tree) { return accept(tree) == nullptr; });
}

void LibraryAppRun::chooseSaveTarget(const fs::path& file) const {
    const auto save = [](const AccessibleTree& tree) { return inDialog(tree, "push button", "Save"); };
    waitFor(save);
    std::set<std::string> entries;
    // Files count here too, unlike in chooseFolder(), because this panel's listing is compared
    // with both.
    for (const auto& entry : fs::directory_iterator(file.parent_path()))
        if (!entry.path().filename().string().starts_with("."))
            entries.insert(entry.path().filename().string());
    pressKeys(display(), window_, QStringLiteral("ctrl+l"));
    waitFor([](const AccessibleTree& tree) { return inDialog(tree, "text", "") != nullptr; });
    pressKeys(display(), window_, QStringLiteral("ctrl+a"));
    typeText(display(), window_, QString::fromStdString(file.parent_path().string()));
    pressKeys(display(), window_, QStringLiteral("Return"));
    // The folder is open once the panel lists what it holds and its path bar
    // is drawn again.
    const auto opened = waitFor([&](const AccessibleTree& tree) {
        return listedNames(tree) == entries && nameField(tree) != nullptr;
    });
    clickAt(display(), nameField(opened)->extents.center());
    pressKeys(display(), window_, QStringLiteral("ctrl+a"));
    typeText(display(), window_, QString::fromStdString(file.filename().string()));
    pressKeys(display(), window_, QStringLiteral("Return"));
    // The click waits until the field reads back the whole file name, so that a name still being
    // typed is not what gets saved.
    const auto named = waitFor([&](const AccessibleTree& tree) {
        const auto* button = save(tree);
        const auto* field = nameField(tree);
        return button && button->enabled && field && field->text == file.filename().string();
    });
    clickAt(display(), save(named)->extents.center());
    waitFor([&](const AccessibleTree& tree) { return save(tree) == nullptr; });
}

QImage LibraryAppRun::shot(const std::string& name) const {
    return shotOf(window_, name);
}

// The file is named after `name` alone, so a second shot under the same name replaces the first.
QImage LibraryAppRun::shotOf(const QString& window, const std::string& name) const {
    return captureWindow(display(), window, home() / (name + ".png"));
}

QImage LibraryAppRun::shotWhen(const std::string& name,
                               const std::function<bool(const QImage&)>& ready) const {
    QImage image;
    // The result is dropped on purpose of the contract: running out of time is no error here, and
    // the caller has to check the returned image itself.
    eventually(
        [&] {
            image = shot(name);
            return ready(image);
        },
        std::chrono::seconds(60));
    return image;
}

void LibraryAppRun::paste(const std::string& text) const {
    const std::filesystem::path file = home() / "pasted.txt";
    // The temporary stream closes at the end of this statement, so the text is flushed before
    // xclip opens the file.
    std::ofstream(file) << text;
    const auto copied = runTool(QStringLiteral("xclip"),
                                {QStringLiteral("-selection"), QStringLiteral("clipboard"),
                                 QStringLiteral("-i"), QString::fromStdString(file.string())},
                                display());
    if (copied.exitCode != 0) throw std::runtime_error("xclip failed: " + copied.output);
    // xclip serves the clipboard from a child of its own once it has forked.
    if (!eventually(
            [&] {
                // Reads the clipboard back until it equals the text, since pasting earlier could
                // insert what it held before.
                return runTool(
                           QStringLiteral("xclip"),
                           {QStringLiteral("-o"), QStringLiteral("-selection"), QStringLiteral("clipboard")},
                           display(), {}, std::chrono::seconds(20))
                           .output == text;
            },
            std::chrono::seconds(30)))
        throw std::runtime_error("the clipboard never held the text");
    pressKeys(display(), window(), QStringLiteral("ctrl+v"));
}

std::vector<std::string> LibraryAppRun::sql(const std::string& statement) const {
    const auto result =
        runTool(QStringLiteral("sqlite3"),
                {QString::fromStdString((app_->expectedLibraryFolder() / "index.sqlite").string()),
                 QString::fromStdString(statement)});
    if (result.exitCode != 0) throw std::runtime_error("sqlite3 failed: " + result.output);
    std::vector<std::string> lines;
    std::string line;
    // Splits at newlines and keeps empty lines: "a\n\nb\n" gives "a", "" and "b". No output gives
    // an empty list. As runTool() merges both channels, a warning from sqlite3 would appear among
    // the lines.
    for (char c : result.output) {
        if (c == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += c;
        }
    }
    // Keeps a last line that has no newline after it.
    if (!line.empty()) lines.push_back(line);
    return lines;
}

int LibraryAppRun::stop() {
    return app_->stop(SIGTERM);
}

void LibraryAppRun::kill() {
    app_->kill();
}

// The new process has a new main window, so the old X id must not be used after this. The bus and
// its address stay the same.
void LibraryAppRun::relaunch() {
    app_->relaunch();
    findWindow();
}

}  // namespace pax::testing
