#pragma once

// What a remote tab's views show of its session's connection: the host
// badge at the foot of the sidebar (name, connection line, access word and
// its help sentence) and the connection banner (message, icon, buttons), and
// the banner's two actions. It follows the session's observed values. Main
// thread only.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <memory>

namespace pax {

class HostSession;

class RemoteConnectionModel final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("A remote library view makes its connection model.")
    Q_PROPERTY(QString hostName READ hostName NOTIFY changed)
    Q_PROPERTY(bool connected READ connected NOTIFY changed)
    Q_PROPERTY(QString summary READ summary NOTIFY changed)
    Q_PROPERTY(bool canEditCollections READ canEditCollections NOTIFY changed)
    Q_PROPERTY(QString accessWord READ accessWord NOTIFY changed)
    Q_PROPERTY(QString helpText READ helpText NOTIFY changed)
    Q_PROPERTY(bool bannerShown READ bannerShown NOTIFY changed)
    Q_PROPERTY(bool bannerShowsSpinner READ bannerShowsSpinner NOTIFY changed)
    Q_PROPERTY(QString bannerMessage READ bannerMessage NOTIFY changed)
    Q_PROPERTY(bool showsPairAgain READ showsPairAgain NOTIFY changed)
    Q_PROPERTY(bool showsTryAgain READ showsTryAgain NOTIFY changed)

public:
    explicit RemoteConnectionModel(std::shared_ptr<HostSession> session, QObject* parent = nullptr);

    QString hostName() const;
    bool connected() const;
    QString summary() const;
    bool canEditCollections() const;
    QString accessWord() const;
    QString helpText() const;
    bool bannerShown() const;
    bool bannerShowsSpinner() const;
    QString bannerMessage() const;
    bool showsPairAgain() const;
    bool showsTryAgain() const;

    // Try Again: a new connect cycle unless the session is connecting or
    // connected (or still in a reconnection's first attempt).
    Q_INVOKABLE void tryAgain();
    // Pair Again…: asks the root view for the pairing sheet.
    Q_INVOKABLE void pairAgain();

    static QString accessWordFor(bool canEditCollections);
    static QString helpTextFor(const QString& hostName, bool canEditCollections);

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<HostSession> session_;
};

}  // namespace pax
