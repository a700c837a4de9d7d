#pragma once

// The grouping popover: whether bursts and near-duplicates show as stacks
// (live, saved on every change, no regroup) and a draft grouping strength
// that only "Apply" writes before it asks the store to regroup.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <functional>

namespace pax {

class AppSettings;
class LibraryStore;

class GroupingPopoverModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The detail pane makes its grouping popover model.")
    Q_PROPERTY(bool grouping READ grouping WRITE setGrouping NOTIFY changed)
    Q_PROPERTY(double draftLeniency READ draftLeniency WRITE setDraftLeniency NOTIFY changed)
    Q_PROPERTY(bool isRestacking READ isRestacking NOTIFY changed)
    Q_PROPERTY(QString applyLabel READ applyLabel NOTIFY changed)

public:
    // At or below this the draft and the stored strength count as the same.
    static constexpr double sameStrength = 0.0001;

    GroupingPopoverModel(AppSettings& settings, LibraryStore& store, QObject* parent = nullptr);

    // The store's regroup request; tests put their own.
    std::function<void()> requestRegroup;

    bool grouping() const;
    void setGrouping(bool on);
    double draftLeniency() const { return draft_; }
    void setDraftLeniency(double value);
    bool isRestacking() const;
    bool draftChanged() const;
    QString applyLabel() const;

    // The popover is shown: the draft starts from the stored strength.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void apply();

Q_SIGNALS:
    void changed();

private:
    AppSettings& settings_;
    LibraryStore& store_;
    double draft_ = 0.5;
};

}  // namespace pax
