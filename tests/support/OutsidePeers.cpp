/*
 * Runs the programs that stand around the application in a test: command line tools, a private
 * D-Bus daemon, Python accessibility helpers and a drag source. Short-lived tools go through
 * runTool(), which gives back exit code and output; the long-lived ones are QProcess members whose
 * printed lines are gathered in a buffer and searched. AccessibilityBus::waitForTree() ties the
 * two kinds together: it reads a whole tree with a one-shot script, tests it, and sleeps on the
 * listener's events before reading again. Input and screenshots use X tools on the display they
 * are given. Failures mostly surface as runtime errors carrying the program's output.
 */
#include "support/OutsidePeers.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <sys/prctl.h>
#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace pax::testing {

namespace {

using Clock = std::chrono::steady_clock;

// Must be called before the process starts, because the modifier runs in the child just before it
// becomes the new program. The kernel then kills the child when the thread that started it ends,
// so a test that crashes leaves no helpers behind. For the same reason a helper must not be
// started from a thread that ends before it.
void dieWithParent(QProcess& process) {
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
}

// Later entries win: the extra variables replace inherited ones, and DISPLAY as well if they name
// it. An empty display leaves the inherited DISPLAY as it is.
QProcessEnvironment environmentWith(const QString& display,
                                    const std::vector<std::pair<QString, QString>>& extra) {
    auto environment = QProcessEnvironment::systemEnvironment();
    if (!display.isEmpty()) environment.insert(QStringLiteral("DISPLAY"), display);
    for (const auto& [name, value] : extra) environment.insert(name, value);
    return environment;
}

// For calls where failure should end the test step: a non-zero exit becomes an exception naming
// the arguments. Callers that want to judge the exit code themselves use runTool().
ToolResult xdotool(const QString& display, const QStringList& arguments) {
    auto result = runTool(QStringLiteral("xdotool"), arguments, display);
    if (result.exitCode != 0)
        throw std::runtime_error("xdotool " + arguments.join(QLatin1Char(' ')).toStdString() +
                                 " failed: " + result.output);
    return result;
}

QString number(int value) {
    return QString::number(value);
}

// One xdotool run per motion: each motion reaches the application as its own event.
void movePointer(const QString& display, QPoint from, QPoint to, int steps) {
    // Counts from 1, so the start is not sent again and the last motion lands exactly on the
    // target. From (0,0) to (100,40) in 4 steps gives (25,10), (50,20), (75,30) and (100,40).
    // Multiplying before dividing keeps rounding errors from adding up.
    for (int step = 1; step <= steps; ++step) {
        const QPoint at = from + (to - from) * step / steps;
        xdotool(display, {QStringLiteral("mousemove"), number(at.x()), number(at.y())});
    }
}

}  // namespace

ToolResult runTool(const QString& program, const QStringList& arguments, const QString& display,
                   const std::vector<std::pair<QString, QString>>& environment,
                   std::chrono::milliseconds timeout) {
    QProcess tool;
    dieWithParent(tool);
    tool.setProcessEnvironment(environmentWith(display, environment));
    // Error messages end up in the same output as results, so a thrown error can show them.
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(program, arguments);
    ToolResult result;
    // Also false when the program could not be started. In either case exitCode keeps the value
    // ToolResult starts with, and what was printed so far is still returned.
    if (!tool.waitForFinished(static_cast<int>(timeout.count()))) {
        tool.kill();
        tool.waitForFinished();
        result.output = tool.readAll().toStdString();
        return result;
    }
    // A tool ended by a signal has no exit code of its own and reports -1, so that a crash cannot
    // read as success.
    result.exitCode = tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
    result.output = tool.readAll().toStdString();
    return result;
}

// ---- accessibility ----

const AccessibleNode* AccessibleTree::find(const std::string& role, const std::string& name) const {
    // Hidden nodes are passed over, and an empty role matches any role. The first match in tree
    // order wins; the pointer refers into this tree and must not outlive it.
    for (const auto& node : nodes)
        if (node.showing && node.name == name && (role.empty() || node.role == role)) return &node;
    return nullptr;
}

const AccessibleNode* AccessibleTree::findInAlert(const std::string& role, const std::string& name) const {
    const AccessibleNode* alert = nullptr;
    for (const auto& node : nodes) {
        // A node no deeper than the alert lies outside it. With an alert at depth 3, a button at
        // depth 4 is searched, and the next node at depth 3 ends the alert.
        if (alert != nullptr && node.depth <= alert->depth) alert = nullptr;
        // The alert's own node is never the answer, just what lies below it. The match must also
        // have a size, so that its centre can be clicked.
        if (node.showing && node.role == "alert")
            alert = &node;
        else if (alert != nullptr && node.showing && node.name == name &&
                 (role.empty() || node.role == role) && !node.extents.isEmpty())
            return &node;
    }
    return nullptr;
}

// Names come in tree order, with duplicates and empty names kept.
std::vector<std::string> AccessibleTree::names(const std::string& role) const {
    std::vector<std::string> found;
    for (const auto& node : nodes)
        if (node.showing && node.role == role) found.push_back(node.name);
    return found;
}

std::vector<std::string> AccessibleTree::tilesInReadingOrder() const {
    std::vector<const AccessibleNode*> tiles;
    for (const auto& node : nodes)
        if (node.showing && node.role == "push button" && node.name.starts_with("IMG_") && !node.extents.isEmpty())
            tiles.push_back(&node);
    // Compares centres. Tiles centred at (200,100) and (50,103) differ by 3 in height, so they
    // count as one row and the one at x 50 comes first; one centred at (50,300) follows both.
    std::stable_sort(tiles.begin(), tiles.end(), [](const AccessibleNode* a, const AccessibleNode* b) {
        const QPoint pa = a->extents.center(), pb = b->extents.center();
        // Tiles of one row share their centre's height, give or take a pixel.
        if (std::abs(pa.y() - pb.y()) > 4) return pa.y() < pb.y();
        return pa.x() < pb.x();
    });
    std::vector<std::string> names;
    for (const auto* tile : tiles) names.push_back(tile->name);
    return names;
}

const AccessibleNode* AccessibleTree::focused() const {
    const AccessibleNode* found = nullptr;
    // A container and a child within it may both read as focused, so the deepest is taken. At
    // equal depth the first one stays.
    for (const auto& node : nodes)
        if (node.showing && node.focused && (!found || node.depth > found->depth)) found = &node;
    return found;
}

const AccessibleNode* AccessibleTree::parentOf(const AccessibleNode& node) const {
    // Nodes come in tree order: the parent is the last one before it a level up.
    const AccessibleNode* parent = nullptr;
    for (const auto& candidate : nodes) {
        // Compares addresses, not contents: the argument must be a node of this very tree, and a
        // copy gives null. A node at depth 0 has no parent and gives null too.
        if (&candidate == &node) return parent;
        if (candidate.depth == node.depth - 1) parent = &candidate;
    }
    return nullptr;
}

// A case-sensitive search for part of a name. Descriptions and text contents are not looked at.
bool AccessibleTree::mentions(const std::string& text) const {
    for (const auto& node : nodes)
        if (node.showing && node.name.find(text) != std::string::npos) return true;
    return false;
}

std::string AccessibleTree::describe() const {
    // With no application found there are no nodes worth printing, so the names of those that are
    // registered are given to show what was on the bus instead.
    if (!found)
        return "(the application is not registered on the accessibility bus; registered: " + others + ")\n";
    std::string text;
    for (const auto& node : nodes) {
        // Two spaces per level: a button "Add" at depth 2 is indented by four. States are printed
        // where they stand out, so a showing, enabled node carries neither mark.
        text +=
            std::string(static_cast<std::size_t>(node.depth) * 2, ' ') + node.role + " \"" + node.name + "\"";
        if (!node.description.empty()) text += " (" + node.description + ")";
        if (!node.text.empty()) text += " text \"" + node.text + "\"";
        if (!node.showing) text += " [hidden]";
        if (!node.enabled) text += " [disabled]";
        if (node.selected) text += " [selected]";
        if (node.checked) text += " [checked]";
        if (node.focused) text += " [focused]";
        if (!node.extents.isEmpty())
            text += " @" + std::to_string(node.extents.x()) + "," + std::to_string(node.extents.y()) + " " +
                    std::to_string(node.extents.width()) + "x" + std::to_string(node.extents.height());
        text += '\n';
    }
    return text;
}

AccessibilityBus::AccessibilityBus() : folder_(makeScratchFolder("paxellon-bus-")) {
    daemon_ = std::make_unique<QProcess>();
    dieWithParent(*daemon_);
    // The address is read from standard output, so warnings on the error channel must not mix with
    // it. They are kept for the error message below.
    daemon_->setProcessChannelMode(QProcess::SeparateChannels);
    // The accessibility bus puts its socket under the runtime folder (else the
    // home's cache): a private one keeps runs side by side apart.
    daemon_->setProcessEnvironment(
        environmentWith({}, {{QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(folder_.string())},
                             {QStringLiteral("HOME"), QString::fromStdString(folder_.string())}}));
    // The bus's own socket in a private folder; services (the accessibility
    // bus launcher among them) start on demand from the system's service files.
    const auto socket = QString::fromStdString((folder_ / "bus").string());
    // Without forking, the process started here is the daemon itself, which the destructor can
    // then stop and wait for.
    daemon_->start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1"), QStringLiteral("--address=unix:path=") + socket});
    if (!daemon_->waitForStarted(30000))
        throw std::runtime_error("dbus-daemon did not start: " + daemon_->errorString().toStdString());
    QByteArray printed;
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    // The address may arrive in pieces, so reading goes on until its line is complete. A daemon
    // that has ended is noticed at once instead of at the deadline.
    while (!printed.contains('\n')) {
        if (Clock::now() >= deadline || daemon_->state() == QProcess::NotRunning)
            throw std::runtime_error("dbus-daemon gave no address: " +
                                     daemon_->readAllStandardError().toStdString());
        daemon_->waitForReadyRead(1000);
        printed += daemon_->readAllStandardOutput();
    }
    address_ = QString::fromUtf8(printed.left(printed.indexOf('\n')).trimmed());
}

AccessibilityBus::~AccessibilityBus() {
    // The listeners are clients of this bus, so their processes are ended before the daemon is.
    listeners_.clear();
    // The services it started leave with it: they end when their bus closes.
    if (daemon_ && daemon_->state() != QProcess::NotRunning) {
        daemon_->terminate();
        if (!daemon_->waitForFinished(10000)) {
            daemon_->kill();
            daemon_->waitForFinished(10000);
        }
    }
    // Taking an error code keeps a folder that cannot be removed from throwing out of a
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
}

std::vector<std::pair<QString, QString>> AccessibilityBus::applicationEnvironment() const {
    // Qt normally brings up its accessibility side once an assistive tool announces itself. The
    // second variable makes it do so without one.
    return {{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_},
            {QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1")}};
}

AccessibleTree AccessibilityBus::read(const QString& display, const QString& application,
                                      std::chrono::milliseconds limit) const {
    // A condition that accepts the first whole tree gives a single read the same retries after a
    // failed or partial read as waitForTree().
    return waitForTree(display, [](const AccessibleTree&) { return true; }, limit, application);
}

AccessibleTree AccessibilityBus::readOnce(const QString& display, const QString& application) const {
    const auto reader =
        runTool(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(PAXELLON_TEST_SUPPORT_DIR "/accessible_tree.py"), application}, display,
                {{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_}});
    if (reader.exitCode != 0) throw std::runtime_error("the accessibility reader failed: " + reader.output);
    // The reader's JSON is its last line; the library may warn before it.
    const auto start = reader.output.rfind("\n{", reader.output.size() >= 2 ? reader.output.size() - 2 : 0);
    // The search looks for a brace at the start of a line. For the output "warning\n{...}\n" it
    // finds position 7, so the JSON starts at 8. Without such a line break the JSON has nothing
    // before it and the whole output is taken.
    const auto json = start == std::string::npos ? reader.output : reader.output.substr(start + 1);
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(QByteArray::fromStdString(json), &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error("the accessibility reader printed no tree: " + reader.output);
    AccessibleTree tree;
    tree.found = document.object().value(QStringLiteral("found")).toBool();
    // A reader that says nothing about completeness counts as complete; only an explicit false
    // marks the tree as partial.
    tree.complete = document.object().value(QStringLiteral("complete")).toBool(true);
    if (!tree.complete)
        tree.unanswered = document.object().value(QStringLiteral("unanswered")).toString().toStdString();
    for (const auto& name : document.object().value(QStringLiteral("applications")).toArray())
        tree.others += name.toString().toStdString() + " ";
    // The order must be kept, since parentOf() and the searches inside a dialog or alert work out
    // nesting from order and depth alone.
    for (const auto& value : document.object().value(QStringLiteral("nodes")).toArray()) {
        const auto object = value.toObject();
        AccessibleNode node;
        node.depth = object.value(QStringLiteral("depth")).toInt();
        node.role = object.value(QStringLiteral("role")).toString().toStdString();
        node.name = object.value(QStringLiteral("name")).toString().toStdString();
        node.description = object.value(QStringLiteral("description")).toString().toStdString();
        node.showing = object.value(QStringLiteral("showing")).toBool();
        node.enabled = object.value(QStringLiteral("enabled")).toBool();
        node.selected = object.value(QStringLiteral("selected")).toBool();
        node.checked = object.value(QStringLiteral("checked")).toBool();
        node.focusable = object.value(QStringLiteral("focusable")).toBool();
        node.focused = object.value(QStringLiteral("focused")).toBool();
        node.text = object.value(QStringLiteral("text")).toString().toStdString();
        const auto extents = object.value(QStringLiteral("extents")).toArray();
        // The four numbers are x, y, width and height. Otherwise the extents stay empty, which
        // callers take as not placed on the screen.
        if (extents.size() == 4)
            node.extents =
                QRect(extents[0].toInt(), extents[1].toInt(), extents[2].toInt(), extents[3].toInt());
        tree.nodes.push_back(std::move(node));
    }
    return tree;
}

// A failing script, an element not found and an action it does not offer are all errors. The
// returned value tells only whether an action that was offered was reported as done.
bool AccessibilityBus::doAction(const QString& display, const std::string& role, const std::string& name,
                                const std::string& action, const QString& application) const {
    const auto run =
        runTool(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral(PAXELLON_TEST_SUPPORT_DIR "/accessible_action.py"), application,
                 QString::fromStdString(role), QString::fromStdString(name), QString::fromStdString(action)},
                display, {{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address_}});
    if (run.exitCode != 0) throw std::runtime_error("the accessibility action failed: " + run.output);
    const auto start = run.output.rfind("\n{", run.output.size() >= 2 ? run.output.size() - 2 : 0);
    const auto json = start == std::string::npos ? run.output : run.output.substr(start + 1);
    const auto answer = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    if (!answer.value(QStringLiteral("found")).toBool())
        throw std::runtime_error("no showing " + role + " \"" + name + "\" to act on: " + run.output);
    // Case does not matter in the comparison, so "press" matches an action offered as "Press".
    bool offered = false;
    for (const auto& offeredName : answer.value(QStringLiteral("actions")).toArray())
        offered = offered ||
                  offeredName.toString().compare(QString::fromStdString(action), Qt::CaseInsensitive) == 0;
    if (!offered)
        throw std::runtime_error(role + " \"" + name + "\" offers no " + action + ": " + run.output);
    return answer.value(QStringLiteral("done")).toBool();
}


AccessibleTree AccessibilityBus::waitForTree(const QString& display,
                                             const std::function<bool(const AccessibleTree&)>& condition,
                                             std::chrono::milliseconds limit,
                                             const QString& application) const {
    const auto deadline = Clock::now() + limit;
    std::optional<AccessibleTree> lastWhole;
    std::string failure;
    // The listener is started, if need be, before the first read. Started later, it could miss a
    // change made between that read and its registration.
    AccessibilityListener& events = listenerOn(display);
    const std::string heardFrom = application.toStdString();
    for (;;) {
        // The mark is taken before the read. A change that comes while the tree is being read then
        // lies after the mark, so the wait at the end returns at once and the tree is read again.
        const auto mark = events.mark();
        // A reader that fails or outlasts its time limit (a busy application
        // answers its calls late under load) is tried again until the deadline.
        std::optional<AccessibleTree> tree;
        try {
            tree = readOnce(display, application);
            // Keeps in the final message only trouble that came after the last successful read.
            failure.clear();
        } catch (const std::runtime_error& error) {
            failure = error.what();
        }
        // A read the application left part of unanswered is no state of the
        // window: a node it missed would read as gone.
        if (tree && !tree->complete) {
            failure = "the application left the accessibility reader unanswered: " + tree->unanswered;
            tree.reset();
        }
        if (tree) {
            // The condition sees whole trees only. The tree is moved away after the test, to be
            // shown if time runs out.
            if (condition(*tree)) return *tree;
            lastWhole = std::move(tree);
        }
        // Checked after the read, so even a limit of zero gets one attempt. If no whole tree was
        // ever read, the last failure is the message.
        if (Clock::now() >= deadline) {
            if (!lastWhole) throw std::runtime_error(failure);
            throw std::runtime_error("the accessibility tree never showed what was waited for; last whole read:\n" +
                                     lastWhole->describe() + (failure.empty() ? "" : "then: " + failure + "\n"));
        }
        // Each read is a round of D-Bus calls, which a busy application answers
        // late: read again once it says something changed, the second bounding
        // a change that comes without a word.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // With 5 seconds left this waits up to 1000 ms, with 250 ms left up to 250, and past the
        // deadline not at all. The result is not needed: heard or not, the tree is read again.
        events.heardSince(mark, heardFrom,
                          std::clamp(left, std::chrono::milliseconds(0), std::chrono::milliseconds(1000)));
    }
}

// One listener per display, started on first use and kept until the bus goes. If starting it
// throws, the map is left with an empty entry, and the next call tries again.
AccessibilityListener& AccessibilityBus::listenerOn(const QString& display) const {
    auto& listener = listeners_[display];
    if (!listener) listener = std::make_unique<AccessibilityListener>(*this, display);
    return *listener;
}

AccessibilityListener::AccessibilityListener(const AccessibilityBus& bus, const QString& display) {
    process_ = std::make_unique<QProcess>();
    dieWithParent(*process_);
    process_->setProcessEnvironment(
        environmentWith(display, {{QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address()}}));
    process_->setProcessChannelMode(QProcess::MergedChannels);
    // Python would hold back its output when writing to a pipe; -u passes each line on as it is
    // printed, which the waits below depend on.
    process_->start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-u"), QStringLiteral(PAXELLON_TEST_SUPPORT_DIR "/accessible_listener.py")});
    if (!process_->waitForStarted(30000))
        throw std::runtime_error("the accessibility listener did not start: " +
                                 process_->errorString().toStdString());
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    // Events sent before the listener has registered are lost, so the constructor returns only
    // once it says that it is listening.
    while (output_.find("listening\n") == std::string::npos) {
        if (Clock::now() >= deadline || process_->state() == QProcess::NotRunning)
            throw std::runtime_error("the accessibility listener never registered: " + output_);
        process_->waitForReadyRead(200);
        output_ += process_->readAll().toStdString();
    }
}

AccessibilityListener::~AccessibilityListener() {
    if (process_->state() == QProcess::NotRunning) return;
    process_->terminate();
    if (!process_->waitForFinished(10000)) {
        process_->kill();
        process_->waitForFinished(10000);
    }
}

std::size_t AccessibilityListener::mark() {
    // Takes in what is already waiting in the pipe first, so that earlier events fall before the
    // mark. The buffer is only ever appended to, so a mark remains a valid position.
    output_ += process_->readAll().toStdString();
    return output_.size();
}

bool AccessibilityListener::heardSince(std::size_t mark, const std::string& application,
                                       std::chrono::milliseconds limit) {
    // The leading space makes the application's name match as a whole word: " Viewer" does not
    // match a line ending in "PhotoViewer".
    const std::string ending = " " + application;
    return waitForLine(
        [&](std::string_view line) { return line.starts_with("event ") && line.ends_with(ending); }, limit,
        mark);
}

bool AccessibilityListener::waitForLine(const std::function<bool(std::string_view)>& wanted,
                                        std::chrono::milliseconds limit, std::size_t from) {
    const auto deadline = Clock::now() + limit;
    // Remembers where the next unread line starts. A line that has arrived only in part stays
    // unjudged until its newline comes, and no line is offered twice within one call.
    std::size_t scanned = from;
    for (;;) {
        output_ += process_->readAll().toStdString();
        for (auto end = output_.find('\n', scanned); end != std::string::npos;
             end = output_.find('\n', scanned)) {
            // A view into the buffer, good only during the call to `wanted`: the next append may
            // move the text.
            const std::string_view line(output_.data() + scanned, end - scanned);
            scanned = end + 1;
            if (wanted(line)) return true;
        }
        // Comes after the scan, so lines that have already been taken in are judged before giving
        // up on an expired limit or an ended process.
        if (Clock::now() >= deadline || process_->state() == QProcess::NotRunning) return false;
        process_->waitForReadyRead(200);
    }
}

// Unlike heardSince(), which reports silence with false, this throws and shows what the listener
// has printed.
void AccessibilityListener::waitForEvent(const std::string& application, std::chrono::milliseconds limit) {
    const std::string ending = " " + application;
    if (!waitForLine([&](std::string_view line) { return line.starts_with("event ") && line.ends_with(ending); },
                     limit))
        throw std::runtime_error("no accessibility event came from " + application + ":\n" + output_);
}

void AccessibilityListener::waitForName(const std::string& name, std::chrono::milliseconds limit) {
    const std::string wantedLine = "name " + name;
    // The whole line has to be equal, so waiting for "Trip" is not satisfied by "name Trips".
    if (!waitForLine([&](std::string_view line) { return line == wantedLine; }, limit))
        throw std::runtime_error("no element came to be named \"" + name + "\":\n" + output_);
}

void AccessibilityListener::waitForNames(const std::function<bool(std::string_view)>& named, int times,
                                         std::chrono::milliseconds limit) {
    constexpr std::string_view prefix = "name ";
    int heard = 0;
    if (!waitForLine(
            [&](std::string_view line) {
                // The count lives outside the predicate and grows across lines until it reaches
                // `times`. The same name heard twice counts twice.
                if (line.starts_with(prefix) && named(line.substr(prefix.size()))) ++heard;
                return heard >= times;
            },
            limit))
        throw std::runtime_error("fewer than " + std::to_string(times) + " such name changes were heard:\n" +
                                 output_);
}

// ---- X input and screenshots ----

QRect windowGeometry(const QString& display, const QString& window) {
    const auto shell =
        xdotool(display, {QStringLiteral("getwindowgeometry"), QStringLiteral("--shell"), window});
    QRect geometry;
    // Lines have the form NAME=number. Moving an edge keeps the size and setting a size keeps the
    // corner, so their order does not matter. X=10, Y=20, WIDTH=800 and HEIGHT=600 give a
    // rectangle at (10,20) of 800 by 600.
    for (const auto& line : QString::fromStdString(shell.output).split(QLatin1Char('\n'))) {
        const auto value = line.section(QLatin1Char('='), 1).toInt();
        if (line.startsWith(QLatin1String("X="))) geometry.moveLeft(value);
        if (line.startsWith(QLatin1String("Y="))) geometry.moveTop(value);
        if (line.startsWith(QLatin1String("WIDTH="))) geometry.setWidth(value);
        if (line.startsWith(QLatin1String("HEIGHT="))) geometry.setHeight(value);
    }
    if (geometry.isEmpty()) throw std::runtime_error("xdotool gave no geometry: " + shell.output);
    return geometry;
}

void pressKeys(const QString& display, const QString& window, const QString& keys) {
    // Waits until the window has the focus; keys sent earlier would go to whatever had it before.
    // The focus is set directly, which needs no window manager.
    xdotool(display, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    xdotool(display, {QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

// The button goes down at the start and up after the last motion. The motions in between let the
// application see a drag instead of a jump.
void dragPointer(const QString& display, QPoint from, QPoint to, int steps) {
    xdotool(display, {QStringLiteral("mousemove"), number(from.x()), number(from.y())});
    xdotool(display, {QStringLiteral("mousedown"), QStringLiteral("1")});
    movePointer(display, from, to, steps);
    xdotool(display, {QStringLiteral("mouseup"), QStringLiteral("1")});
}

// The point is in screen coordinates, as accessible extents are used here. X numbers the left
// button 1 and the right button 3.
void clickAt(const QString& display, QPoint point, bool rightButton) {
    xdotool(display, {QStringLiteral("mousemove"), number(point.x()), number(point.y()),
                      QStringLiteral("click"), rightButton ? QStringLiteral("3") : QStringLiteral("1")});
}

void typeText(const QString& display, const QString& window, const QString& text) {
    xdotool(display, {QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
    // The pause of 30 ms between keys gives the application time to take each one. The "--" ends
    // the options, so a text starting with a dash is typed and not read as an option.
    xdotool(display, {QStringLiteral("type"), QStringLiteral("--clearmodifiers"), QStringLiteral("--delay"),
                      QStringLiteral("30"), QStringLiteral("--"), text});
}

QImage captureWindow(const QString& display, const QString& window, const std::filesystem::path& file) {
    // The "png:" prefix sets the format whatever the file's name ends in.
    const auto shot =
        runTool(QStringLiteral("import"), {QStringLiteral("-display"), display, QStringLiteral("-window"),
                                           window, QString::fromStdString("png:" + file.string())});
    if (shot.exitCode != 0) throw std::runtime_error("import failed: " + shot.output);
    QImage image(QString::fromStdString(file.string()));
    if (image.isNull()) throw std::runtime_error("the screenshot could not be read: " + file.string());
    // For a person to look at, as view tests keep theirs.
    const QString folder = qEnvironmentVariable("PAXELLON_VIEW_SHOTS");
    if (!folder.isEmpty()) {
        // Null outside a running test, in which case the copy has no prefix. In a test named
        // "Shows/2", main.png is kept as Shows_2-main.png, as a slash would otherwise name a
        // folder.
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        // A parameterised test's name carries "/" and its case.
        const QString prefix =
            test ? QString::fromUtf8(test->name()).replace(QLatin1Char('/'), QLatin1Char('_')) +
                       QLatin1Char('-')
                 : QString();
        image.save(folder + QLatin1Char('/') + prefix + QString::fromStdString(file.filename().string()));
    }
    return image;
}

std::size_t distinctColours(const QImage& image, const QRect& region, int step) {
    std::set<QRgb> colours;
    // Clipped first, as pixels outside the image cannot be read; a region wholly outside gives 0.
    // `step` must be positive for the loops to end. A region of 10 by 10 with step 4 is sampled at
    // offsets 0, 4 and 8 each way, nine pixels in all.
    const QRect inside = region.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); y += step)
        for (int x = inside.left(); x <= inside.right(); x += step) colours.insert(image.pixel(x, y));
    return colours.size();
}

int changedPixels(const QImage& before, const QImage& after, const QRect& region) {
    int changed = 0;
    // Where the images differ in size, only the part they share is compared. A pixel counts once
    // however slight its difference.
    const QRect inside = region.intersected(before.rect()).intersected(after.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            if (before.pixel(x, y) != after.pixel(x, y)) ++changed;
    return changed;
}

bool closeTo(QRgb pixel, const QColor& colour, int tolerance) {
    // Each channel is judged on its own and alpha is ignored. With a tolerance of 8, a red of 200
    // is close to 208 but not to 209.
    return std::abs(qRed(pixel) - colour.red()) <= tolerance &&
           std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
           std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

// ---- a drag from another application ----

DragSource::DragSource(const QString& display, QPoint position, const QStringList& urls) : display_(display) {
    process_ = std::make_unique<QProcess>();
    dieWithParent(*process_);
    // The drag has to take place on the given X display, so Qt is held to its X11 platform and the
    // Wayland display is taken out of the environment.
    auto environment = environmentWith(display, {{QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb")}});
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    process_->setProcessEnvironment(environment);
    process_->setProcessChannelMode(QProcess::MergedChannels);
    QStringList arguments{number(position.x()), number(position.y())};
    arguments += urls;
    process_->start(QStringLiteral(PAXELLON_DRAG_SOURCE_EXECUTABLE), arguments);
    if (!process_->waitForStarted(30000))
        throw std::runtime_error("the drag source did not start: " + process_->errorString().toStdString());
    // The line reads "ready X Y": "ready 120 80" makes (120,80) the point where dragTo() presses
    // the button.
    const auto ready = waitForLine("ready ", std::chrono::seconds(60));
    const auto parts = QString::fromStdString(ready).split(QLatin1Char(' '));
    if (parts.size() != 3) throw std::runtime_error("the drag source printed " + ready);
    centre_ = QPoint(parts[1].toInt(), parts[2].toInt());
}

DragSource::~DragSource() {
    if (process_ && process_->state() != QProcess::NotRunning) {
        // Killed outright, without the request to end that the listener and the bus daemon get
        // first.
        process_->kill();
        process_->waitForFinished(10000);
    }
}

std::string DragSource::dragTo(QPoint target) {
    // Past the drag distance first, so the drag is under way before it
    // reaches the target; then a few motions inside the target, which
    // answers each before the release.
    xdotool(display_, {QStringLiteral("mousemove"), number(centre_.x()), number(centre_.y())});
    xdotool(display_, {QStringLiteral("mousedown"), QStringLiteral("1")});
    // Motions sent before the source has seen the press would not start a drag, so its own word is
    // awaited.
    waitForLine("pressed", std::chrono::seconds(30));
    movePointer(display_, centre_, target, 16);
    // Lingers over the target: the last motions are answered before the release.
    movePointer(display_, target, target + QPoint(4, 4), 4);
    xdotool(display_, {QStringLiteral("mouseup"), QStringLiteral("1")});
    // The source reports the end itself; what follows the prefix on that line is the result handed
    // back.
    const auto ended = waitForLine("drag ended: ", std::chrono::seconds(60));
    return ended.substr(std::string("drag ended: ").size());
}

std::string DragSource::waitForLine(const std::string& prefix, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        output_ += process_->readAll().toStdString();
        for (auto end = output_.find('\n'); end != std::string::npos; end = output_.find('\n')) {
            const std::string line = output_.substr(0, end);
            // Lines are used up as they are read, including those that do not match. Waits must
            // therefore come in the order in which the source prints, and a line passed over
            // cannot be waited for later.
            output_.erase(0, end + 1);
            if (line.starts_with(prefix)) return line;
        }
        // Checked after the lines taken in so far have been searched, so a match among them is
        // returned even if the source has ended since.
        if (process_->state() == QProcess::NotRunning)
            throw std::runtime_error("the drag source ended before printing \"" + prefix + "\": " + output_);
        if (Clock::now() >= deadline)
            throw std::runtime_error("the drag source did not print \"" + prefix + "\" in time: " + output_);
        process_->waitForReadyRead(500);
    }
}

std::string sha256Of(const std::filesystem::path& file) {
    QFile read(QString::fromStdString(file.string()));
    // A file that cannot be opened gives an empty string. An empty file differs from that: it has
    // a hash of 64 hexadecimal digits like any other.
    if (!read.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&read);
    return hash.result().toHex().toStdString();
}

}  // namespace pax::testing
