/*
 * Presents the library tabs as a flat list that is rebuilt whole whenever tabs, selection, session
 * states, hover or strip width change. rebuild() refreshes the items and signals, while data()
 * works out selection, hover and layout at the moment of reading. Selecting and closing go to the
 * source's libraries, and the rows follow through the signals connected in the constructor, not
 * through direct edits. Hover is remembered by tab id, so it stays with its tab when rows shift.
 */
#include "RemoteBrowser/RemoteTabsModel.h"

#include "Platform/MainThread.h"

#include "RemoteBrowser/RemoteTabSource.h"
#include "Store/AppNotifications.h"

#include <QVariantMap>

namespace pax {

RemoteTabsModel::RemoteTabsModel(RemoteTabSource& source, QObject* parent)
    : QAbstractListModel(parent), source_(source) {
    auto& libraries = source_.libraries();
    connect(&libraries, &RemoteLibraries::tabsChanged, this, &RemoteTabsModel::rebuild);
    connect(&libraries, &RemoteLibraries::selectedChanged, this, &RemoteTabsModel::rebuild);
    connect(&source_, &RemoteTabSource::sessionStatesChanged, this, &RemoteTabsModel::rebuild);
    // Paired hosts affect only the plus menu, not the rows, so the change is passed on without a
    // rebuild.
    connect(&source_, &RemoteTabSource::pairedHostsChanged, this, &RemoteTabsModel::itemsChanged);
    // Fills the items at once, so the model has its This Computer row before any signal arrives.
    rebuild();
}

// This Computer takes row 0 and the remote tabs follow in the libraries' order. A tab whose
// session the source does not know is shown with the status of an idle connection.
void RemoteTabsModel::rebuild() {
    std::vector<BrowserTabItem> items{BrowserTabItem::thisComputer()};
    for (const auto& tab : source_.libraries().tabs()) {
        const auto state = source_.sessionState(tab.id).value_or(ConnectionState::idle());
        items.push_back(BrowserTabItem::remote(tab.id, tab.hostName, tabStatus(state)));
    }
    // Only a changed count resets the model. With an equal count, even a tab replaced by another
    // is covered by dataChanged over the whole range, which names no roles and so stands for all
    // of them.
    if (items.size() != items_.size()) {
        beginResetModel();
        items_ = std::move(items);
        endResetModel();
    } else {
        items_ = std::move(items);
        // Selection, hover and width change what every tab shows.
        if (!items_.empty()) Q_EMIT dataChanged(index(0), index(int(items_.size()) - 1));
    }
    // Sent after the new items are in place, because the properties it notifies, such as
    // selectedRow and tabWidth, are computed from them when read.
    Q_EMIT itemsChanged();
}

// A valid parent is a row of this flat list, and rows have no children.
int RemoteTabsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(items_.size());
}

QHash<int, QByteArray> RemoteTabsModel::roleNames() const {
    return {{TabIDRole, "tabId"},
            {IsRemoteRole, "isRemote"},
            {TitleRole, "title"},
            {SymbolRole, "symbol"},
            {StatusRole, "status"},
            {AccessibleValueRole, "accessibleValue"},
            {IsSelectedRole, "isSelected"},
            {IsHoveredRole, "isHovered"},
            {ShowsTitleRole, "showsTitle"},
            {ShowsCloseRole, "showsClose"},
            {CloseActiveRole, "closeActive"},
            {LeadingPaddingRole, "leadingPadding"},
            {TrailingPaddingRole, "trailingPadding"},
            {AlignsLeadingRole, "alignsLeading"},
            {ShowsSeparatorRole, "showsSeparator"}};
}

QVariant RemoteTabsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || std::size_t(index.row()) >= items_.size()) return {};
    const auto& item = items_[std::size_t(index.row())];
    const auto selected = source_.libraries().selected();
    const bool isSelected = item.id == selected;
    // Two levels of optional: an empty hovered_ means no tab is hovered, while a hovered_ that
    // holds an empty id means This Computer is.
    const bool isHovered = hovered_ && *hovered_ == item.id;
    const auto layout = browserTabLayout(item.isRemote(), currentTabWidth(), isSelected, isHovered);
    switch (role) {
        case TabIDRole:
            return item.id.value_or(QString());
        case IsRemoteRole:
            return item.isRemote();
        case TitleRole:
            return item.title;
        case SymbolRole:
            return item.symbol;
        case StatusRole:
            return int(item.status);
        case AccessibleValueRole:
            return tabAccessibilityValue(item.status);
        case IsSelectedRole:
            return isSelected;
        case IsHoveredRole:
            return isHovered;
        case ShowsTitleRole:
            return layout.showsTitle;
        case ShowsCloseRole:
            return layout.showsClose;
        case CloseActiveRole:
            return layout.closeActive;
        case LeadingPaddingRole:
            return layout.leadingPadding;
        case TrailingPaddingRole:
            return layout.trailingPadding;
        case AlignsLeadingRole:
            return layout.alignsLeading;
        case ShowsSeparatorRole:
            return showsTrailingSeparator(items_, std::size_t(index.row()), selected, hovered_);
        default:
            return {};
    }
}

// Also accepts the empty id, which finds This Computer. An id whose tab has gone finds nothing,
// and selectedRow and hoveredRow turn that into -1.
std::optional<std::size_t> RemoteTabsModel::rowOf(const TabSelection& id) const {
    for (std::size_t row = 0; row < items_.size(); ++row)
        if (items_[row].id == id) return row;
    return std::nullopt;
}

int RemoteTabsModel::selectedRow() const {
    const auto row = rowOf(source_.libraries().selected());
    return row ? int(*row) : -1;
}

int RemoteTabsModel::hoveredRow() const {
    if (!hovered_) return -1;
    const auto row = rowOf(*hovered_);
    return row ? int(*row) : -1;
}

void RemoteTabsModel::setStripWidth(double width) {
    assertMainThread("RemoteTabsModel");
    if (width == stripWidth_) return;
    stripWidth_ = width;
    // No item changes with the width, but each tab's layout does, so the views must read the rows
    // again.
    rebuild();
}

// A tab carries the id of its host, so matching ids mean the host is already open. With A, B and C
// paired and B open, the result is A and C, in the paired order.
std::vector<std::pair<QString, QString>> RemoteTabsModel::plusMenuHosts() const {
    std::vector<std::pair<QString, QString>> hosts;
    const auto tabs = source_.libraries().tabs();
    for (const auto& host : source_.pairedHosts()) {
        const bool open = std::any_of(tabs.begin(), tabs.end(),
                                      [&](const RemoteLibraries::Tab& tab) { return tab.id == host.id; });
        if (!open) hosts.emplace_back(host.id, host.name);
    }
    return hosts;
}

QVariantList RemoteTabsModel::unopenedHosts() const {
    QVariantList list;
    for (const auto& [id, name] : plusMenuHosts())
        list.append(QVariantMap{{QStringLiteral("id"), id}, {QStringLiteral("name"), name}});
    return list;
}

// Rows outside the list are ignored. The new selection reaches the views when the libraries emit
// selectedChanged, which runs rebuild().
void RemoteTabsModel::select(int row) {
    assertMainThread("RemoteTabsModel");
    if (row < 0 || std::size_t(row) >= items_.size()) return;
    source_.libraries().setSelected(items_[std::size_t(row)].id);
}

void RemoteTabsModel::close(int row) {
    assertMainThread("RemoteTabsModel");
    if (row < 0 || std::size_t(row) >= items_.size()) return;
    // Copied, not referenced: closing the tab can emit tabsChanged, and rebuild() then replaces
    // items_ while the id is still in use.
    const auto id = items_[std::size_t(row)].id;
    if (!id) return;
    source_.libraries().closeTabSelectingNeighbour(*id);
}

void RemoteTabsModel::hoverEntered(int row) {
    assertMainThread("RemoteTabsModel");
    if (row < 0 || std::size_t(row) >= items_.size()) return;
    hovered_ = items_[std::size_t(row)].id;
    rebuild();
}

void RemoteTabsModel::hoverLeft(int row) {
    assertMainThread("RemoteTabsModel");
    if (row < 0 || std::size_t(row) >= items_.size()) return;
    // Another tab may have been entered first; its hover stays.
    if (!hovered_ || *hovered_ != items_[std::size_t(row)].id) return;
    // Clears the outer optional; assigning an empty id instead would mark This Computer as
    // hovered.
    hovered_.reset();
    rebuild();
}

void RemoteTabsModel::openHost(const QString& hostID) {
    assertMainThread("RemoteTabsModel");
    source_.openTab(hostID);
}

void RemoteTabsModel::pairAnother() {
    assertMainThread("RemoteTabsModel");
    Q_EMIT AppNotifications::instance().showRemotePairing();
}

}  // namespace pax
