#pragma once

// The pairing sheet: a one-time code for a device on the same network, or an
// internet invite, as a QR image and a copyable link with a countdown; then
// the owner's approval of the device that presents it. Every invite and
// request lives in the host model; the sheet shows them and calls the model.
// One model per opening of the sheet, so its view state starts afresh. Main
// thread only; the host model's operations are started in the sheet's task
// scope, so a sheet that goes stops waiting for them.

#include "PaxellonKit/Core/RemoteJSON.h"
#include "Platform/TaskScope.h"

#include <QtQml/qqmlregistration.h>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <string>

namespace pax {

class RemoteHostModel;

class RemotePairingSheetModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The settings pane makes the sheet's model when it opens the sheet.")
    Q_PROPERTY(QString state READ state NOTIFY changed)
    Q_PROPERTY(QString progressTitle READ progressTitle NOTIFY changed)
    Q_PROPERTY(bool internetInvite READ internetInvite NOTIFY changed)
    Q_PROPERTY(QString inviteTitle READ inviteTitle NOTIFY changed)
    Q_PROPERTY(QString inviteExplanation READ inviteExplanation NOTIFY changed)
    Q_PROPERTY(QString link READ link NOTIFY changed)
    Q_PROPERTY(QString qrAccessibleName READ qrAccessibleName NOTIFY changed)
    Q_PROPERTY(QString countdownText READ countdownText NOTIFY countdownChanged)
    Q_PROPERTY(QString copyLinkTitle READ copyLinkTitle NOTIFY copiedChanged)
    Q_PROPERTY(bool internetButtonEnabled READ internetButtonEnabled NOTIFY changed)
    Q_PROPERTY(QString internetCaption READ internetCaption NOTIFY changed)
    Q_PROPERTY(QString problemText READ problemText NOTIFY changed)
    Q_PROPERTY(QString inviteProblem READ inviteProblem NOTIFY changed)
    Q_PROPERTY(bool tryAgainEnabled READ tryAgainEnabled NOTIFY changed)
    Q_PROPERTY(QString approvalIcon READ approvalIcon NOTIFY changed)
    Q_PROPERTY(QString approvalTitle READ approvalTitle NOTIFY changed)
    Q_PROPERTY(bool internetNoticeVisible READ internetNoticeVisible NOTIFY changed)
    Q_PROPERTY(QString approvalText READ approvalText NOTIFY changed)
    Q_PROPERTY(QString approvalFingerprint READ approvalFingerprint NOTIFY changed)
    Q_PROPERTY(QString approvalLimitText READ approvalLimitText NOTIFY changed)
    Q_PROPERTY(bool allowEnabled READ allowEnabled NOTIFY changed)
    Q_PROPERTY(bool grantEditing READ grantEditing WRITE setGrantEditing NOTIFY grantEditingChanged)

public:
    RemotePairingSheetModel(RemoteHostModel& host, QObject* parent = nullptr);
    ~RemotePairingSheetModel() override;

    TaskScope& taskScope() const { return tasks_; }

    // "An " before a class whose first letter is a vowel, else "A ".
    static QString deviceWithArticle(const QString& deviceClass);
    // "%d:%02d" of the whole seconds left, never below zero.
    static QString remainingText(RemoteDate expires, RemoteDate now);
    // The link as a QR code (level M, 8-bit), `modulePixels` pixels a module
    // with a quiet zone of four modules, black on white; null when it cannot
    // be made.
    static QImage qrImage(const QString& text, int modulePixels = 8);
    // Modules across the code of a text, its quiet zone included; 0 when none can be made.
    static int qrModules(const QString& text);

    // The clock of the countdown; empty: the system clock.
    void setDateSource(std::function<RemoteDate()> now) { dateSource_ = std::move(now); }
    // Puts a text on the clipboard; empty: the system clipboard.
    void setClipboardWriter(std::function<bool(QString)> write) { writeClipboard_ = std::move(write); }

    // Shown: asks for a same-network code and starts the countdown.
    void start();
    // Gone: the ticker stops and nothing more is asked for.
    void stop();

    // "approval", "invite", "problem" or "progress".
    QString state() const;
    QString progressTitle() const;
    bool overInternet() const { return overInternet_; }
    bool internetInvite() const;
    QString inviteTitle() const;
    QString inviteExplanation() const;
    QString link() const;
    QString qrAccessibleName() const;
    QString countdownText() const;
    QString copyLinkTitle() const;
    bool internetButtonEnabled() const;
    QString internetCaption() const;
    QString problemText() const;
    // Why asking for an internet invite made none, while a code still shows.
    QString inviteProblem() const;
    bool tryAgainEnabled() const;
    QString approvalIcon() const;
    QString approvalTitle() const;
    bool internetNoticeVisible() const;
    QString approvalText() const;
    QString approvalFingerprint() const;
    // This computer keeps at most TrustState::maxPeers devices: said before
    // the owner allows one more, and Allow is off then.
    bool approvalOverLimit() const;
    QString approvalLimitText() const;
    bool allowEnabled() const;
    bool grantEditing() const { return grantEditing_; }
    void setGrantEditing(bool on);

    Q_INVOKABLE void copyLink();
    Q_INVOKABLE void newCode();
    Q_INVOKABLE void inviteOverInternet();
    Q_INVOKABLE void useSameNetworkCode();
    Q_INVOKABLE void tryAgain();
    Q_INVOKABLE void deny();
    // Allows with the tick's value, then asks to be dismissed.
    Q_INVOKABLE void allow();
    // Done, Escape: asks to be dismissed.
    Q_INVOKABLE void done();

    ScopedTask<> requestFreshCode();

Q_SIGNALS:
    void changed();
    void countdownChanged();
    void copiedChanged();
    void grantEditingChanged();
    void dismissRequested();

private:
    void hostChanged();
    void tick();
    RemoteDate currentDate() const;
    void setCopied(bool copied);

    QPointer<RemoteHostModel> host_;
    std::function<RemoteDate()> dateSource_;
    std::function<bool(QString)> writeClipboard_;
    RemoteDate now_;
    bool copied_ = false;
    bool grantEditing_ = false;
    bool overInternet_ = false;
    bool running_ = false;
    bool offerAbsent_ = false;
    std::optional<std::string> shownFingerprint_;
    QTimer ticker_;
    mutable TaskScope tasks_;
};

}  // namespace pax
