#pragma once

// The sort menu of the detail pane: one setting orders browsing and searching
// alike. Relevance is offered only while searching, and while browsing a
// stored relevance reads as date taken, newest first.

#include "Database/PhotoSort.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

namespace pax {

class AppSettings;
class BrowsePager;

QString sortLabel(PhotoSort sort);
// Every case while searching; otherwise every case but relevance. Declared order.
std::vector<PhotoSort> sortChoices(bool searching);
// What the menu marks for the stored order.
PhotoSort shownSort(PhotoSort stored, bool searching);
// Stores the order when it differs and saves the settings in every case.
void writeSort(AppSettings& settings, PhotoSort sort);

class DetailSortMenu final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The detail pane makes its sort menu.")
    Q_PROPERTY(QStringList labels READ labels NOTIFY changed)
    Q_PROPERTY(int currentIndex READ currentIndex NOTIFY changed)
    Q_PROPERTY(QString currentLabel READ currentLabel NOTIFY changed)

public:
    DetailSortMenu(AppSettings& settings, BrowsePager& pane, QObject* parent = nullptr);

    QStringList labels() const;
    int currentIndex() const;
    QString currentLabel() const;
    Q_INVOKABLE void choose(int row);

Q_SIGNALS:
    void changed();

private:
    AppSettings& settings_;
    BrowsePager& pane_;
};

}  // namespace pax
