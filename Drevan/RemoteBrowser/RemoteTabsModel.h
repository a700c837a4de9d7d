#pragma once

// The library tab strip's model: the items (This Computer, then each open
// remote tab with its host's name and its session's status), which one is
// selected and hovered, each tab's width and what it shows at that width, the
// separators, and the gestures (select, close, middle click, the plus menu).
// It reads and changes the client's model and keeps only the pointer's hover
// and the strip's measured width. Main thread only.

#include "RemoteBrowser/BrowserTabs.h"

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QPointer>
#include <QVariantList>

namespace pax {

class RemoteTabSource;

class RemoteTabsModel final : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the tab strip's model.")
    Q_PROPERTY(int count READ count NOTIFY itemsChanged)
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY itemsChanged)
    // -1 while the pointer is over no tab.
    Q_PROPERTY(int hoveredRow READ hoveredRow NOTIFY itemsChanged)
    Q_PROPERTY(double stripWidth READ stripWidth WRITE setStripWidth NOTIFY itemsChanged)
    Q_PROPERTY(int tabWidth READ currentTabWidth NOTIFY itemsChanged)
    // The plus menu: one {id, name} per paired host without an open tab.
    Q_PROPERTY(QVariantList unopenedHosts READ unopenedHosts NOTIFY itemsChanged)

public:
    enum Role {
        TabIDRole = Qt::UserRole + 1,  // "" for This Computer
        IsRemoteRole,
        TitleRole,
        SymbolRole,
        StatusRole,  // BrowserTabItem::Status as an int
        AccessibleValueRole,
        IsSelectedRole,
        IsHoveredRole,
        ShowsTitleRole,
        ShowsCloseRole,
        CloseActiveRole,
        LeadingPaddingRole,
        TrailingPaddingRole,
        AlignsLeadingRole,
        ShowsSeparatorRole,
    };
    enum Status { Ready, Connecting, Unreachable };
    Q_ENUM(Status)

    explicit RemoteTabsModel(RemoteTabSource& source, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<BrowserTabItem>& items() const { return items_; }
    int count() const { return int(items_.size()); }
    int selectedRow() const;
    int hoveredRow() const;
    double stripWidth() const { return stripWidth_; }
    void setStripWidth(double width);
    int currentTabWidth() const { return tabWidth(stripWidth_, count()); }
    QVariantList unopenedHosts() const;
    // The plus menu's hosts as values.
    std::vector<std::pair<QString, QString>> plusMenuHosts() const;

    Q_INVOKABLE void select(int row);
    // This Computer cannot be closed; a selected remote tab hands the
    // selection to its neighbour.
    Q_INVOKABLE void close(int row);
    // The pointer entered or left a tab.
    Q_INVOKABLE void hoverEntered(int row);
    Q_INVOKABLE void hoverLeft(int row);
    Q_INVOKABLE void openHost(const QString& hostID);
    // "Pair Another Computer…": asks the root view for the pairing sheet.
    Q_INVOKABLE void pairAnother();

Q_SIGNALS:
    void itemsChanged();

private:
    void rebuild();
    std::optional<std::size_t> rowOf(const TabSelection& id) const;

    RemoteTabSource& source_;
    std::vector<BrowserTabItem> items_;
    std::optional<TabSelection> hovered_;
    double stripWidth_ = 0;
};

}  // namespace pax
