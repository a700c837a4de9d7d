#pragma once

// The filter popover: media type, sources, the format, camera and lens value
// lists and the capture-date bounds. It owns only the expansion of its four
// groups (collapsed whenever it is made); every choice is written into the
// pane's filter fields or the settings, which reload the grid.

#include <QtQml/qqmlregistration.h>
#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QVariantList>

#include <functional>

namespace pax {

class AppSettings;
class BrowsePager;
class LibraryStore;

class FilterPopoverModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The detail pane makes its filter popover model.")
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

    FilterPopoverModel(BrowsePager& pane, AppSettings& settings, LibraryStore& store,
                       QObject* parent = nullptr);

    // The current moment; tests set their own.
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };

    // 0 all, 1 photos, 2 videos.
    int mediaType() const;
    void setMediaType(int index);
    bool includePhotosLibrary() const;
    void setIncludePhotosLibrary(bool include);
    bool showSources() const;
    // Rows {value, label, on}: the catalogue's text, what the toggle shows
    // (formats upper-cased) and whether the value is selected.
    QVariantList formatValues() const;
    QVariantList cameraValues() const;
    QVariantList lensValues() const;
    bool dateFilterOn() const;
    void setDateFilterOn(bool on);
    // What the pickers show: the bound, or today while it is unset.
    QDate fromDate() const;
    QDate toDate() const;
    bool canReset() const;

    Q_INVOKABLE void setValue(int facet, const QString& value, bool on);
    Q_INVOKABLE void selectAll(int facet);
    Q_INVOKABLE void selectNone(int facet);
    Q_INVOKABLE void pickFrom(QDate date);
    Q_INVOKABLE void pickTo(QDate date);
    Q_INVOKABLE void reset();

Q_SIGNALS:
    void changed();
    void expansionChanged();

private:
    QVariantList rows(int facet) const;

    BrowsePager& pane_;
    AppSettings& settings_;
    LibraryStore& store_;
    bool formatExpanded_ = false;
    bool cameraExpanded_ = false;
    bool lensExpanded_ = false;
    bool dateExpanded_ = false;
};

}  // namespace pax
