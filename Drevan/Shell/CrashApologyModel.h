#pragma once

// Behind the apology sheet shown after a run that did not end cleanly: which
// paragraphs it shows, and the crash mail it prepares. The mail is prepared in
// five steps (context line, summary, the user's pick of run logs, the draft,
// closing), and the sheet closes at the end whatever failed on the way.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

namespace pax {

class CrashReportServices;

class CrashApologyModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The root view makes the apology model.")
    Q_PROPERTY(bool duringTranscription READ duringTranscription CONSTANT)
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
    Q_PROPERTY(QString build READ build CONSTANT)
    Q_PROPERTY(bool isPreparing READ isPreparing NOTIFY isPreparingChanged)

public:
    static constexpr const char* transcriptionContextLine =
        "Context: a video transcription pass was running when the session ended.";

    // Empty version texts read "?".
    CrashApologyModel(CrashReportServices& services, bool duringTranscription, QString appVersion,
                      QString build, QObject* parent = nullptr);

    bool duringTranscription() const { return duringTranscription_; }
    QString appVersion() const { return appVersion_; }
    QString build() const { return build_; }
    bool isPreparing() const { return isPreparing_; }

    // "Email a Crash Report"; nothing while a mail is being prepared.
    Q_INVOKABLE void emailCrashReport();
    // "Not Now".
    Q_INVOKABLE void notNow();

    // The preparation itself, for callers that wait for it.
    QCoro::Task<> prepareCrashMail();

Q_SIGNALS:
    void isPreparingChanged();
    // The sheet is to close.
    void dismiss();

private:
    void setPreparing(bool value);

    CrashReportServices& services_;
    bool duringTranscription_;
    QString appVersion_;
    QString build_;
    bool isPreparing_ = false;
};

}  // namespace pax
