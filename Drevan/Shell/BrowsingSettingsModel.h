#pragma once

// The browsing page: the default sort, duplicates and stacks with their
// grouping strength, the stored preview quality with its storage estimate,
// and the external editor. It edits the application settings and saves after
// each change the user makes (the slider once, when its drag ends). Main
// thread only.

#include <QtQml/qqmlregistration.h>
#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>

namespace pax {

class SettingsWindowModel;

class BrowsingSettingsModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings window makes its pages' models.")
    Q_PROPERTY(QStringList sortLabels READ sortLabels CONSTANT)
    Q_PROPERTY(int sortIndex READ sortIndex NOTIFY sortIndexChanged)
    Q_PROPERTY(QStringList qualityLabels READ qualityLabels CONSTANT)
    Q_PROPERTY(int qualityIndex READ qualityIndex NOTIFY qualityChanged)
    Q_PROPERTY(QString qualitySummary READ qualitySummary NOTIFY qualityChanged)
    Q_PROPERTY(bool showEstimate READ showEstimate NOTIFY estimateChanged)
    Q_PROPERTY(QString estimateText READ estimateText NOTIFY estimateChanged)
    Q_PROPERTY(bool canRegroup READ canRegroup NOTIFY canRegroupChanged)
    Q_PROPERTY(QString editorName READ editorName NOTIFY editorChanged)
    Q_PROPERTY(bool showUseDefault READ showUseDefault NOTIFY editorChanged)

public:
    explicit BrowsingSettingsModel(SettingsWindowModel& window);
    ~BrowsingSettingsModel() override;

    // Every order but relevance, in the enumeration's order.
    static QStringList sortLabels();
    // A stored relevance shows as "Date taken (newest)".
    int sortIndex() const;
    static QStringList qualityLabels();
    int qualityIndex() const;
    QString qualitySummary() const;
    bool showEstimate() const;
    QString estimateText() const;
    bool canRegroup() const;
    QString editorName() const;
    bool showUseDefault() const;

    // An option chosen: stored when it differs, saved either way.
    Q_INVOKABLE void chooseSort(int index);
    Q_INVOKABLE void chooseQuality(int index);
    // The slider writes while it moves and saves when the drag ends.
    Q_INVOKABLE void leniencyMoved(double value);
    Q_INVOKABLE void leniencyReleased();
    // "Regroup Stacks Now": one regroup per press, whatever runs.
    Q_INVOKABLE void regroupNow();
    Q_INVOKABLE void useDefaultEditor();
    Q_INVOKABLE void chooseEditor();
    // The chooser: an application's desktop entry, stored when its program is
    // found; any other outcome changes nothing.
    QCoro::Task<> chooseEditorEntry();

Q_SIGNALS:
    void sortIndexChanged();
    void qualityChanged();
    void estimateChanged();
    void canRegroupChanged();
    void editorChanged();
    void regroupFinished();

private:
    SettingsWindowModel& window_;
};

}  // namespace pax
