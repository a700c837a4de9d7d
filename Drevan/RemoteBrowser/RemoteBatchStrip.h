#pragma once

// The floating strip that follows one batch of originals from a remote
// library: what it is doing and how far it got, Cancel while it runs, Retry
// for what failed or was left, Done to put it away, and the question whether
// to download over a metered connection, which stays until it is answered.
// It keeps no state of its own: every value is read from the batch. Main
// thread only.

#include "RemoteClient/BatchDownload.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace pax {

class HostSession;

class RemoteBatchStrip : public QObject {
    Q_OBJECT
    // The view of the same name draws it.
    QML_NAMED_ELEMENT(RemoteBatchStripModel)
    QML_UNCREATABLE("The remote library detail makes its batch strip.")
    Q_PROPERTY(bool shown READ shown NOTIFY changed)
    Q_PROPERTY(QString headline READ headlineText NOTIFY changed)
    Q_PROPERTY(QString detail READ detailText NOTIFY changed)
    Q_PROPERTY(bool active READ active NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(bool retryShown READ retryShown NOTIFY changed)
    Q_PROPERTY(bool askingCellular READ askingCellular NOTIFY changed)
    Q_PROPERTY(QString cellularMessage READ cellularMessage NOTIFY changed)

public:
    explicit RemoteBatchStrip(QObject* parent = nullptr);
    ~RemoteBatchStrip() override;

    // The two lines for `batch` from `hostName`.
    static std::string headline(const BatchDownload& batch, const std::string& hostName);
    static std::string detail(const BatchDownload& batch);
    // Retry is offered: an item failed, or a cancelled batch saved fewer than all.
    static bool offersRetry(const BatchDownload& batch);
    // "3 items come to 12 MB."
    static std::string cellularQuestion(const BatchDownload& batch);

    // The batch shown (none: the strip is hidden), and the host's name.
    void setBatch(std::shared_ptr<BatchDownload> batch);
    void setHostName(std::string hostName);
    // Run by Done.
    void setOnDismiss(std::function<void()> onDismiss) { onDismiss_ = std::move(onDismiss); }
    // Shows a retry's refusal.
    void setReport(std::function<void(const std::string&)> report) { report_ = std::move(report); }
    // Shows the session's batch under its host's name; Done clears the session's batch.
    void follow(std::shared_ptr<HostSession> session);
    const std::shared_ptr<BatchDownload>& batch() const { return batch_; }

    bool shown() const { return batch_ != nullptr; }
    QString headlineText() const;
    QString detailText() const;
    bool active() const;
    double progress() const;
    bool retryShown() const;
    bool askingCellular() const;
    QString cellularMessage() const;

    Q_INVOKABLE void cancel();
    Q_INVOKABLE void retry();
    Q_INVOKABLE void done();
    Q_INVOKABLE void answerCellular(bool allow);

Q_SIGNALS:
    void changed();

private:
    std::shared_ptr<BatchDownload> batch_;
    std::string hostName_;
    std::function<void()> onDismiss_;
    std::function<void(const std::string&)> report_;
    std::shared_ptr<HostSession> session_;
    QMetaObject::Connection items_;
    QMetaObject::Connection phase_;
    QMetaObject::Connection jobs_;
};

}  // namespace pax
