#pragma once

// The full-window progress panel of the indexing run on screen: the
// archive's name, what the run is doing, the ring's share, the four figures
// and which buttons the phase offers. Follows the library store's current
// run; main thread only.

#include "Store/LibraryStore.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>

#include <optional>

namespace pax {

class IndexingViewModel;
class LibraryStore;
struct IndexProgress;

class IndexingProgressModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // The LibraryStore whose `indexing` run the panel shows.
    Q_PROPERTY(QObject* store READ store WRITE setStore NOTIFY storeChanged)
    Q_PROPERTY(bool hasRun READ hasRun NOTIFY changed)
    Q_PROPERTY(QString archiveName READ archiveName NOTIFY changed)
    Q_PROPERTY(QString phaseTitle READ phaseTitle NOTIFY changed)
    Q_PROPERTY(QString fileName READ fileName NOTIFY changed)
    Q_PROPERTY(bool showsFileName READ showsFileName NOTIFY changed)
    Q_PROPERTY(bool showsExplanation READ showsExplanation NOTIFY changed)
    Q_PROPERTY(bool showsRing READ showsRing NOTIFY changed)
    Q_PROPERTY(bool hasFraction READ hasFraction NOTIFY changed)
    Q_PROPERTY(double fraction READ fraction NOTIFY changed)
    Q_PROPERTY(QString percentText READ percentText NOTIFY changed)
    // [{title, value, help}] in grid order; help is empty when the tile has none.
    Q_PROPERTY(QVariantList tiles READ tiles NOTIFY changed)
    // "pause" (scanning, processing), "resume" (paused), "back" (failed) or "none".
    Q_PROPERTY(QString buttons READ buttons NOTIFY changed)
    Q_PROPERTY(QString failureMessage READ failureMessage NOTIFY changed)

public:
    explicit IndexingProgressModel(QObject* parent = nullptr);

    QObject* store() const;
    void setStore(QObject* store);

    bool hasRun() const { return state_.hasRun; }
    QString archiveName() const { return state_.archiveName; }
    QString phaseTitle() const { return state_.phaseTitle; }
    QString fileName() const { return state_.fileName; }
    bool showsFileName() const { return state_.showsFileName; }
    bool showsExplanation() const { return state_.showsExplanation; }
    bool showsRing() const { return state_.showsRing; }
    bool hasFraction() const { return state_.fraction.has_value(); }
    double fraction() const { return state_.fraction.value_or(0.0); }
    QString percentText() const { return state_.percentText; }
    QVariantList tiles() const { return state_.tiles; }
    QString buttons() const { return state_.buttons; }
    QString failureMessage() const { return state_.failureMessage; }

    // The run's coordinator, when it has one; the panel shows the effect with
    // the next progress value.
    Q_INVOKABLE void pause();
    Q_INVOKABLE void resume();
    Q_INVOKABLE void cancel();
    // Hides the panel; writes only when it is shown.
    Q_INVOKABLE void continueInBackground();
    // After a failure: ends the run on screen.
    Q_INVOKABLE void back();

    // The speed tile's help, with the files per second rounded.
    static QString speedHelp(double filesPerSecond);

Q_SIGNALS:
    void storeChanged();
    void changed();

private:
    struct State {
        bool hasRun = false;
        QString archiveName;
        QString phaseTitle;
        QString fileName;
        bool showsFileName = false;
        bool showsExplanation = false;
        bool showsRing = false;
        std::optional<double> fraction;
        QString percentText;
        QVariantList tiles;
        QString buttons = QStringLiteral("none");
        QString failureMessage;
        friend bool operator==(const State&, const State&) = default;
    };
    void followRun();
    void refresh();

    QPointer<LibraryStore> store_;
    QPointer<IndexingViewModel> run_;
    QMetaObject::Connection storeConnection_;
    QMetaObject::Connection runConnection_;
    State state_;
};

}  // namespace pax
