#pragma once

// The library tab strip's values: one item per library (This Computer, then
// each open remote tab), the status a session's connection state shows, and
// the strip's geometry as pure functions (tab width, what a tab of a width
// shows, where separators go). The views only lay these out.

#include "RemoteClient/SessionTypes.h"
#include "Shell/TabSelection.h"

#include <QString>

#include <optional>
#include <vector>

namespace pax {

struct BrowserTabItem {
    enum class Status { ready, connecting, unreachable };

    // Absent: This Computer; else the host id of a remote tab.
    TabSelection id;
    QString title;
    QString symbol;
    Status status = Status::ready;

    bool isRemote() const { return id.has_value(); }
    bool operator==(const BrowserTabItem&) const = default;

    static BrowserTabItem thisComputer();
    static BrowserTabItem remote(QString hostID, QString hostName, Status status);
};

// What a tab's icon shows for its session's state.
BrowserTabItem::Status tabStatus(const ConnectionState& state);
// The accessibility value of a tab: "", "Connecting" or "Not reachable".
QString tabAccessibilityValue(BrowserTabItem::Status status);

namespace tabStrip {
inline constexpr int height = 34;
inline constexpr int plusSlotWidth = 36;
inline constexpr int maximumTabWidth = 220;
inline constexpr int minimumTabWidth = 44;
}  // namespace tabStrip

// The width of every tab when `count` tabs share a strip `stripWidth` wide.
int tabWidth(double stripWidth, int count);

// What one tab of `width` shows, and how its row is padded and aligned.
struct BrowserTabLayout {
    bool showsClose = false;
    bool showsTitle = false;
    int leadingPadding = 0;
    int trailingPadding = 0;
    bool alignsLeading = false;  // else centred
    // The close button can be clicked (and is drawn); else it only keeps its place.
    bool closeActive = false;
    bool operator==(const BrowserTabLayout&) const = default;
};
BrowserTabLayout browserTabLayout(bool isRemote, int width, bool isSelected, bool isHovered);

// Whether the tab at `index` draws the separator at its trailing edge:
// never the last, nor one beside the selected or hovered tab.
// `hovered` is absent while the pointer is over no tab.
bool showsTrailingSeparator(const std::vector<BrowserTabItem>& items, std::size_t index,
                            const TabSelection& selected, const std::optional<TabSelection>& hovered);

}  // namespace pax
