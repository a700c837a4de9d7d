/*
 * Prepares the crash mail for the apology sheet and then asks the sheet to close. emailCrashReport
 * starts the preparation without waiting; prepareCrashMail gathers the attachments through the
 * services, opens the draft and emits dismiss.
 */
#include "Shell/CrashApologyModel.h"

#include "Shell/CrashReporter.h"

#include <QPointer>

namespace pax {

namespace {

QString orQuestionMark(QString text) {
    return text.isEmpty() ? QStringLiteral("?") : text;
}

}  // namespace

CrashApologyModel::CrashApologyModel(CrashReportServices& services, bool duringTranscription,
                                     QString appVersion, QString build, QObject* parent)
    : QObject(parent),
      services_(services),
      duringTranscription_(duringTranscription),
      appVersion_(orQuestionMark(std::move(appVersion))),
      build_(orQuestionMark(std::move(build))) {}

void CrashApologyModel::emailCrashReport() {
    if (isPreparing_) return;
    // The task runs at once up to its first suspension, so isPreparing_ is already set when this
    // returns and a second press is ignored.
    [](CrashApologyModel* self) -> QCoro::Task<> { co_await self->prepareCrashMail(); }(this);
}

void CrashApologyModel::notNow() {
    Q_EMIT dismiss();
}

QCoro::Task<> CrashApologyModel::prepareCrashMail() {
    setPreparing(true);
    // The sheet may be closed while the panel is open; the services outlive it.
    QPointer<CrashApologyModel> self(this);
    CrashReportServices& services = services_;
    // Copies, because the members may be gone after the first co_await.
    const QString version = appVersion_;
    const QString build = build_;
    QStringList extraLines;
    if (duringTranscription_) extraLines << QString::fromUtf8(transcriptionContextLine);

    QStringList attachments;
    // A summary that could not be written is left out and the mail goes on without it.
    if (const auto summary = services.writeDiagnosticSummary(version, build, extraLines))
        attachments << *summary;
    attachments << co_await services.chooseCrashRecords();
    co_await services.composeCrashMail(attachments, version, build);

    // Without this check, closing the sheet early would lead to calls on a destroyed model.
    if (!self) co_return;
    self->setPreparing(false);
    Q_EMIT self->dismiss();
}

void CrashApologyModel::setPreparing(bool value) {
    if (isPreparing_ == value) return;
    isPreparing_ = value;
    Q_EMIT isPreparingChanged();
}

}  // namespace pax
