#pragma once

// Outside programs that look at and drive the running application the way a
// user's tools do: a screen reader's view of its accessibility tree (AT-SPI
// over a private session bus), the X server's input (xdotool), screenshots
// (ImageMagick's import) and a drag from another application's window.
//
//     AccessibilityBus bus;
//     RunningApp::Options options;
//     options.environment = bus.applicationEnvironment();
//     RunningApp app(options);
//     const auto nodes = bus.waitForTree(app.display(), [](const AccessibleTree& tree) {
//         return tree.find("push button", "Back") != nullptr;
//     });
//
// Every wait is bounded; a helper that cannot do its work throws
// std::runtime_error with what the outside program printed.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class QProcess;

namespace pax::testing {

class AccessibilityListener;

struct ToolResult {
    // -1 when the program crashed, did not start or ran past its time.
    int exitCode = -1;
    // Standard output and error together.
    std::string output;
};

// Runs a program to its end with DISPLAY set (when given) and the extra
// variables added to this process's environment.
ToolResult runTool(const QString& program, const QStringList& arguments, const QString& display = {},
                   const std::vector<std::pair<QString, QString>>& environment = {},
                   std::chrono::milliseconds timeout = std::chrono::seconds(60));

// One element of an application's accessibility tree.
struct AccessibleNode {
    int depth = 0;
    // AT-SPI's role name: "push button", "list item", "heading", "alert", …
    std::string role;
    std::string name;
    std::string description;
    bool showing = false;
    bool enabled = false;
    bool selected = false;
    // A check box or toggle that is on.
    bool checked = false;
    // Takes the keyboard focus, and holds it now: what a screen reader
    // announces as the user moves with Tab and the arrows.
    bool focusable = false;
    bool focused = false;
    // On the screen; empty when the element reports no extents.
    QRect extents;
    // What an editable field holds.
    std::string text;
};

struct AccessibleTree {
    // False while no application of the asked name is registered.
    bool found = false;
    // False when the application left a call of the reader unanswered (busy,
    // under load): the read stopped there and says nothing of the window.
    bool complete = true;
    std::vector<AccessibleNode> nodes;
    // While not found: the names of the applications that are registered.
    std::string others;
    // While not complete: the call left unanswered.
    std::string unanswered;

    // The first showing node with this role (any role when empty) and name.
    const AccessibleNode* find(const std::string& role, const std::string& name) const;
    // The same inside a showing alert, placed on the screen: a confirmation's
    // button, not the button of that name the alert stands over.
    const AccessibleNode* findInAlert(const std::string& role, const std::string& name) const;
    // Every showing node's name with this role, in tree order.
    std::vector<std::string> names(const std::string& role) const;
    // The showing node that holds the keyboard focus (the innermost, should
    // a container report it too), or null when none does.
    const AccessibleNode* focused() const;
    // The node that holds `node` in the tree, or null for the top one.
    const AccessibleNode* parentOf(const AccessibleNode& node) const;
    // Whether any showing node's name contains the text.
    bool mentions(const std::string& text) const;
    // The showing photo tiles' names (buttons named after an IMG_ file) in
    // reading order: row by row, left to right.
    std::vector<std::string> tilesInReadingOrder() const;
    // The tree as lines, for failure messages.
    std::string describe() const;
};

// A private D-Bus session bus for the application and the reader; the
// accessibility bus behind it starts on demand, as on a desktop session.
class AccessibilityBus {
public:
    AccessibilityBus();
    ~AccessibilityBus();
    AccessibilityBus(const AccessibilityBus&) = delete;
    AccessibilityBus& operator=(const AccessibilityBus&) = delete;

    const QString& address() const { return address_; }
    // For RunningApp::Options::environment: this bus, and Qt's switch that
    // publishes the tree without waiting for a screen reader to announce itself.
    std::vector<std::pair<QString, QString>> applicationEnvironment() const;

    // The application's tree as a screen reader reads it now: read again
    // while the application leaves calls unanswered; throws when no whole
    // read comes within `limit`.
    AccessibleTree read(const QString& display, const QString& application = QStringLiteral("Paxellon"),
                        std::chrono::milliseconds limit = std::chrono::seconds(60)) const;
    // Reads until `condition` holds on a whole read and returns that tree;
    // throws with the last tree read when it does not within `limit`. A
    // screen reader listens on the display from before the first read, and
    // the tree is read again once the application tells it something (or a
    // second after the last read, should a change come without a word).
    AccessibleTree waitForTree(const QString& display,
                               const std::function<bool(const AccessibleTree&)>& condition,
                               std::chrono::milliseconds limit = std::chrono::seconds(60),
                               const QString& application = QStringLiteral("Paxellon")) const;

    // Does the action (AT-SPI's "Press" by default) of the first showing
    // element of that role and name, as a screen reader's user does; throws
    // when there is no such element or it offers no such action, false when
    // the application refused it.
    bool doAction(const QString& display, const std::string& role, const std::string& name,
                  const std::string& action = "Press",
                  const QString& application = QStringLiteral("Paxellon")) const;

private:
    // One run of the reader; whatever it printed, whole or not.
    AccessibleTree readOnce(const QString& display, const QString& application) const;
    // The listener the waits hear the application through, started on first use.
    AccessibilityListener& listenerOn(const QString& display) const;

    std::filesystem::path folder_;
    std::unique_ptr<QProcess> daemon_;
    QString address_;
    mutable std::map<QString, std::unique_ptr<AccessibilityListener>> listeners_;
};

// A screen reader listening: a separate process that registers on the bus
// for the accessibility events of every application (focus, windows, states,
// children, text) and stays registered until this object goes away. An
// application sends its events only while someone listens.
//
//     AccessibilityListener reader(bus, app.display());
//     reader.waitForEvent("Paxellon");   // the application talks to it
class AccessibilityListener {
public:
    AccessibilityListener(const AccessibilityBus& bus, const QString& display);
    ~AccessibilityListener();
    AccessibilityListener(const AccessibilityListener&) = delete;
    AccessibilityListener& operator=(const AccessibilityListener&) = delete;

    // Waits until an event from the application came in; throws with what the
    // listener printed when none does within `limit`.
    void waitForEvent(const std::string& application,
                      std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Waits until an element's name changed to `name` since the listener
    // started: a state that shows only briefly is heard, where reading the
    // whole tree now and then could miss it. Throws with what the listener
    // printed when it does not within `limit`.
    void waitForName(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(60));
    // Waits until `times` name changes were heard whose name, as the listener
    // read it, satisfies `named`. The application's event names only the
    // element: the listener reads the name after the event, and on a busy
    // machine it may read a later one, but it hears every change.
    void waitForNames(const std::function<bool(std::string_view)>& named, int times,
                      std::chrono::milliseconds limit = std::chrono::seconds(60));

    // Where what was heard so far ends, for heardSince.
    std::size_t mark();
    // Waits until an event from the application came in after `mark`; false
    // when `limit` passes first.
    bool heardSince(std::size_t mark, const std::string& application, std::chrono::milliseconds limit);

private:
    // Reads until a line from `from` on satisfies `wanted`; false when `limit` passes first.
    bool waitForLine(const std::function<bool(std::string_view)>& wanted, std::chrono::milliseconds limit,
                     std::size_t from = 0);

    std::unique_ptr<QProcess> process_;
    std::string output_;
};

// The top-left corner and size of an X window on the screen.
QRect windowGeometry(const QString& display, const QString& window);

// Focuses the window and types the keys (xdotool's names: "ctrl+bracketleft",
// "Escape") through the X server's test extension.
void pressKeys(const QString& display, const QString& window, const QString& keys);

// Presses the left button at `from`, moves to `to` in `steps` motions and
// releases there, in screen coordinates.
void dragPointer(const QString& display, QPoint from, QPoint to, int steps = 12);

// Clicks the left button (the right one when asked) at a screen point.
void clickAt(const QString& display, QPoint point, bool rightButton = false);

// Focuses the window and types the text as keystrokes, as a keyboard would.
void typeText(const QString& display, const QString& window, const QString& text);

// A screenshot of one X window (what the X server holds for it), saved as PNG
// to `file` and read back; a copy named after the test goes into the folder
// PAXELLON_VIEW_SHOTS names, when it names one.
QImage captureWindow(const QString& display, const QString& window, const std::filesystem::path& file);

// How many different colours a region of a picture holds (sampled every
// `step` pixels): one for a blank, unpainted area.
std::size_t distinctColours(const QImage& image, const QRect& region, int step = 2);

// The pixels of the region that differ between two screenshots.
int changedPixels(const QImage& before, const QImage& after, const QRect& region);

// The SHA-256 of a file's bytes in hex; empty when it cannot be read.
std::string sha256Of(const std::filesystem::path& file);

// Whether a drawn pixel is the colour, give or take what scaling and JPEG leave.
bool closeTo(QRgb pixel, const QColor& colour, int tolerance = 28);

// Another application's small window that starts a drag of `urls` when
// pressed, as a file manager does; it reports how the drop target answered.
class DragSource {
public:
    // Shows the window with its top-left corner at `position` on `display`.
    DragSource(const QString& display, QPoint position, const QStringList& urls);
    ~DragSource();
    DragSource(const DragSource&) = delete;
    DragSource& operator=(const DragSource&) = delete;

    // The middle of the window, in screen coordinates.
    QPoint centre() const { return centre_; }
    // Drags from the window to `target` and releases; returns how the drag
    // ended: "copied", "moved", "linked" or "ignored". Qt's own drag source
    // reports the answer the target gave while the pointer moved over it
    // (whether it takes this kind of data), not its verdict on the drop.
    std::string dragTo(QPoint target);

private:
    std::string waitForLine(const std::string& prefix, std::chrono::milliseconds limit);

    std::unique_ptr<QProcess> process_;
    QString display_;
    QPoint centre_;
    std::string output_;
};

}  // namespace pax::testing
