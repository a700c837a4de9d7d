#pragma once

// The pairing sheet's model: the pasted link, a problem found with it before
// pairing started, whether the accepted link was an internet invite, the
// status line, this computer's fingerprint while the host decides, and the
// buttons for where the client's pairing stands, and Pair and Cancel. It
// closes the sheet when the pairing reaches `paired` after the sheet appeared,
// never for the value it found. Main thread only.

#include "RemoteBrowser/RemoteTabSource.h"

#include "PaxellonKit/Core/RemoteJSON.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace pax {

class RemotePairingModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The remote browser makes the pairing sheet's model.")
    Q_PROPERTY(QString link READ link WRITE setLink NOTIFY changed)
    Q_PROPERTY(QString problem READ problem NOTIFY changed)
    Q_PROPERTY(bool overInternet READ overInternet NOTIFY changed)
    Q_PROPERTY(bool statusShown READ statusShown NOTIFY changed)
    Q_PROPERTY(QString statusSymbol READ statusSymbol NOTIFY changed)
    Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
    Q_PROPERTY(bool statusIsWarning READ statusIsWarning NOTIFY changed)
    Q_PROPERTY(QString fingerprint READ fingerprint NOTIFY changed)
    Q_PROPERTY(QString pairTitle READ pairTitle NOTIFY changed)
    Q_PROPERTY(bool pairEnabled READ pairEnabled NOTIFY changed)

public:
    // A new sheet: empty link, no problem, not over the internet.
    explicit RemotePairingModel(RemoteTabSource& source, std::function<RemoteDate()> now = {},
                                QObject* parent = nullptr);

    QString link() const { return link_; }
    void setLink(const QString& link);
    QString problem() const { return problem_.value_or(QString()); }
    bool overInternet() const { return overInternet_; }
    bool statusShown() const;
    QString statusSymbol() const;
    QString statusText() const;
    bool statusIsWarning() const;
    // This computer's fingerprint while a host on the local network decides:
    // its owner is asked to compare it with the one shown there. Empty
    // otherwise (an internet invite's waiting text carries it already).
    QString fingerprint() const;
    QString pairTitle() const;
    bool pairEnabled() const;

    Q_INVOKABLE void pair();
    // Stops the attempt and closes the sheet.
    Q_INVOKABLE void cancel();

    static constexpr const char* invalidLinkText =
        "That does not look like a pairing link. Copy the whole thing from the other computer.";

Q_SIGNALS:
    void changed();
    void dismissRequested();

private:
    bool busy() const;

    QPointer<RemoteTabSource> source_;
    std::function<RemoteDate()> now_;
    QString link_;
    std::optional<QString> problem_;
    bool overInternet_ = false;
};

}  // namespace pax
