#pragma once

// The filter popover of a remote library over the host's saved filters: the
// same properties as the local pane's popover model, so the shared popover
// view shows either. Every write goes into the host's preference suite; the
// detail's reaction to changed preferences brings the models up to date.
// The value lists are the host's choices joined with the saved values. Main
// thread only.

#include <QtQml/qqmlregistration.h>
#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QVariantList>

#include <functional>

namespace pax {

class RemoteDetailModel;

class RemoteFilterPopoverModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The remote detail makes its filter popover model.")
    Q_PROPERTY(int mediaType READ mediaType WRITE setMediaType NOTIFY changed)
    Q_PROPERTY(
        bool includePhotosLibrary READ includePhotosLibrary WRITE setIncludePhotosLibrary NOTIFY changed)
    Q_PROPERTY(bool showSources READ showSources NOTIFY changed)
    Q_PROPERTY(QVariantList formatValues READ formatValues NOTIFY changed)
    Q_PROPERTY(QVariantList cameraValues READ cameraValues NOTIFY changed)
    Q_PROPERTY(QVariantList lensValues READ lensValues NOTIFY changed)
    Q_PROPERTY(bool formatExpanded MEMBER formatExpanded_ NOTIFY expansionChanged)
    Q_PROPERTY(bool cameraExpanded MEMBER cameraExpanded_ NOTIFY expansionChanged)
    Q_PROPERTY(bool lensExpanded MEMBER lensExpanded_ NOTIFY expansionChanged)
    Q_PROPERTY(bool dateExpanded MEMBER dateExpanded_ NOTIFY expansionChanged)
    Q_PROPERTY(bool dateFilterOn READ dateFilterOn WRITE setDateFilterOn NOTIFY changed)
    Q_PROPERTY(QDate fromDate READ fromDate NOTIFY changed)
    Q_PROPERTY(QDate toDate READ toDate NOTIFY changed)
    Q_PROPERTY(bool canReset READ canReset NOTIFY changed)

public:
    enum Facet { Format, Camera, Lens };
    Q_ENUM(Facet)

    explicit RemoteFilterPopoverModel(RemoteDetailModel& detail, QObject* parent = nullptr);

    // The current moment; tests set their own.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

    // 0 all, 1 photos, 2 videos.
    int mediaType() const;
    void setMediaType(int index);
    bool includePhotosLibrary() const;
    void setIncludePhotosLibrary(bool include);
    bool showSources() const;
    // Rows {value, label, on}.
    QVariantList formatValues() const;
    QVariantList cameraValues() const;
    QVariantList lensValues() const;
    bool dateFilterOn() const;
    void setDateFilterOn(bool on);
    QDate fromDate() const;
    QDate toDate() const;
    bool canReset() const;

    Q_INVOKABLE void setValue(int facet, const QString& value, bool on);
    Q_INVOKABLE void selectAll(int facet);
    Q_INVOKABLE void selectNone(int facet);
    Q_INVOKABLE void pickFrom(QDate date);
    Q_INVOKABLE void pickTo(QDate date);
    Q_INVOKABLE void reset();

    // Closes the four sections, as when the popover is built.
    void collapseAll();

Q_SIGNALS:
    void changed();
    void expansionChanged();

private:
    QVariantList rows(int facet) const;

    RemoteDetailModel& detail_;
    bool formatExpanded_ = false;
    bool cameraExpanded_ = false;
    bool lensExpanded_ = false;
    bool dateExpanded_ = false;
};

}  // namespace pax
