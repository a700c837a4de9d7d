/*
 * These tests run the crash apology model against a fake of the crash report services, first alone
 * and then behind its QML sheet. The fake logs each call by name, so a test can check the order:
 * summary, then panel, then mail. Its `closePanel` signal can hold the panel step open, which lets
 * a test look at the model and the sheet halfway through. The sheet counts its own dismissals, and
 * the tests read that count back as a property.
 */
#include "Shell/CrashApologyModel.h"
#include "Shell/CrashReporter.h"
#include "support/TestSupport.h"
#include "support/ViewHarness.h"

#include <QCoro/QCoroSignal>
#include <QFont>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>

#include <gtest/gtest.h>

using pax::CrashApologyModel;
using pax::testing::ViewHarness;

namespace {

// Records what the apology asks for; the panel stays open until `closePanel`.
class FakeCrashReports final : public QObject, public pax::CrashReportServices {
    Q_OBJECT
public:
    // What the fake hands back as the written file; an empty optional plays the part of a summary
    // that could not be written.
    std::optional<QString> summary = QStringLiteral("/tmp/p/Paxellon-diagnostic-1.txt");
    QStringList records;
    // When false, the panel step answers at once and the whole preparation runs through without an
    // outside event.
    bool panelWaits = false;
    // The calls in the order they came; a second preparation would show up as a repeated
    // "summary".
    std::vector<std::string> steps;
    QStringList summaryExtraLines;
    QString summaryVersion, summaryBuild;
    QStringList mailAttachments;
    QString mailVersion, mailBuild;

    std::optional<QString> writeDiagnosticSummary(const QString& appVersion, const QString& build,
                                                  const QStringList& extraLines) override {
        steps.push_back("summary");
        summaryVersion = appVersion;
        summaryBuild = build;
        summaryExtraLines = extraLines;
        return summary;
    }
    QCoro::Task<QStringList> chooseCrashRecords() override {
        steps.push_back("panel");
        // The coroutine stops here until the signal fires. An emission before this point is not
        // remembered, so a test must first see that the panel step was reached.
        if (panelWaits) co_await qCoro(this, &FakeCrashReports::closePanel);
        auto copy = records;
        co_return copy;
    }
    QCoro::Task<> composeCrashMail(QStringList attachments, QString appVersion, QString build) override {
        steps.push_back("mail");
        mailAttachments = attachments;
        mailVersion = appVersion;
        mailBuild = build;
        co_return;
    }

Q_SIGNALS:
    void closePanel();
};

// The name `apology` is looked up in the QML context, so each test sets the context object before
// it loads this text.
const QString sheet = QStringLiteral(
    "import QtQuick\nimport Paxellon.Shell\n"
    "CrashApologyView { model: apology; property int dismissals: 0; onDismiss: dismissals += 1 }");

}  // namespace

TEST(CrashApologyTests, TheMailCarriesTheSummaryThenThePickedRecordsInEveryOutcome) {
    struct Case {
        const char* what;
        bool duringTranscription;
        bool summaryWritten;
        QStringList records;
        QStringList attachments;
        QStringList extraLines;
    };
    // This must stay equal to the fake's default `summary`, since the expected attachments are
    // built from it.
    const QString summary = QStringLiteral("/tmp/p/Paxellon-diagnostic-1.txt");
    // Deliberately not in alphabetical order: a model that sorted the picked files would fail the
    // first case.
    const QStringList picked{QStringLiteral("/l/paxellon-b.log"), QStringLiteral("/l/paxellon-a.log")};
    const QStringList context{QString::fromUtf8(CrashApologyModel::transcriptionContextLine)};
    // With a summary and two picks the mail carries three files: the summary, b, a. With neither,
    // the list is empty, yet the mail is still composed.
    for (const auto& c : std::vector<Case>{
             {"summary and two records", false, true, picked, QStringList{summary} + picked, {}},
             {"panel cancelled", false, true, {}, {summary}, {}},
             {"no summary, panel cancelled", false, false, {}, {}, {}},
             {"no summary, records", false, false, picked, picked, {}},
             {"during transcription", true, true, {}, {summary}, context}}) {
        SCOPED_TRACE(c.what);
        FakeCrashReports reports;
        if (!c.summaryWritten) reports.summary.reset();
        reports.records = c.records;
        CrashApologyModel model(reports, c.duringTranscription, QStringLiteral("1.4"), QStringLiteral("212"));
        // A spy counts only what is emitted after it is made, so it has to exist before the
        // preparation starts.
        QSignalSpy dismissed(&model, &CrashApologyModel::dismiss);
        pax::testing::runToEnd(model.prepareCrashMail());
        EXPECT_EQ(reports.steps, (std::vector<std::string>{"summary", "panel", "mail"}));
        EXPECT_EQ(reports.summaryExtraLines, c.extraLines);
        EXPECT_EQ(reports.mailAttachments, c.attachments);
        EXPECT_EQ(reports.mailVersion, QStringLiteral("1.4"));
        EXPECT_EQ(reports.mailBuild, QStringLiteral("212"));
        EXPECT_FALSE(model.isPreparing());
        EXPECT_EQ(dismissed.count(), 1);
    }
}

TEST(CrashApologyTests, MissingVersionTextsReadAsQuestionMarks) {
    FakeCrashReports reports;
    // Null strings stand for an application without version texts.
    CrashApologyModel model(reports, false, QString(), QString());
    pax::testing::runToEnd(model.prepareCrashMail());
    EXPECT_EQ(reports.summaryVersion, QStringLiteral("?"));
    EXPECT_EQ(reports.summaryBuild, QStringLiteral("?"));
    // The mail is checked as well as the summary, because each receives the two texts in a call of
    // its own.
    EXPECT_EQ(reports.mailVersion, QStringLiteral("?"));
    EXPECT_EQ(reports.mailBuild, QStringLiteral("?"));
}

TEST(CrashApologyTests, TheTranscriptionParagraphShowsOnlyAfterACrashDuringTranscription) {
    for (bool during : {false, true}) {
        SCOPED_TRACE(during);
        FakeCrashReports reports;
        CrashApologyModel model(reports, during, QStringLiteral("1"), QStringLiteral("2"));
        ViewHarness view;
        // The model is declared before the view, so it is destroyed after it and the sheet's
        // bindings never see a dead model.
        view.setContextObject(QStringLiteral("apology"), &model);
        view.load(sheet);
        EXPECT_EQ(view.window()->width(), 460);
        const QStringList order{QStringLiteral("crashApologyLibrarySafe"),
                                QStringLiteral("crashApologyTranscription"),
                                QStringLiteral("crashApologyReportNote")};
        QStringList shown;
        for (const auto& name : order)
            if (view.visible(name)) shown << name;
        // The count alone would not tell which paragraph is missing; the next check ties the
        // difference to the transcription one.
        EXPECT_EQ(shown.size(), during ? 3 : 2);
        EXPECT_EQ(view.visible(QStringLiteral("crashApologyTranscription")), during);
        // Paragraphs wrap inside the sheet instead of being cut.
        for (const auto& name : shown) {
            // The upper bound works out at 412.5, the half pixel leaving room for fractional
            // layout widths.
            const auto* text = view.item(name);
            EXPECT_LE(text->width(), 460 - 48 + 0.5) << name.toStdString();
            // Taller than one and a half times the font size means the text took more than one
            // line: at 12 pixels the limit is 18.
            EXPECT_GT(text->height(), text->property("font").value<QFont>().pixelSize() * 1.5)
                << name.toStdString();
        }
    }
}

TEST(CrashApologyTests, TheMailButtonIsInertWhilePreparingAndTheSheetClosesAtTheEnd) {
    FakeCrashReports reports;
    // Set before the click, or the preparation would finish before its halfway state could be
    // seen.
    reports.panelWaits = true;
    reports.records = {QStringLiteral("/l/paxellon-a.log")};
    CrashApologyModel model(reports, false, QStringLiteral("1"), QStringLiteral("2"));
    ViewHarness view;
    view.setContextObject(QStringLiteral("apology"), &model);
    view.load(sheet);
    EXPECT_FALSE(view.visible(QStringLiteral("crashReportSpinner")));

    view.click(QStringLiteral("emailCrashReport"));
    ViewHarness::settle();
    EXPECT_TRUE(model.isPreparing());
    EXPECT_FALSE(view.enabled(QStringLiteral("emailCrashReport")));
    EXPECT_TRUE(view.visible(QStringLiteral("crashReportSpinner")));
    // A second press (or call) while the panel is open starts nothing.
    view.click(QStringLiteral("emailCrashReport"));
    // The direct call goes round the disabled button, so it is the model itself that has to refuse
    // a second run.
    model.emailCrashReport();
    ViewHarness::settle();
    EXPECT_EQ(reports.steps, (std::vector<std::string>{"summary", "panel"}));
    EXPECT_EQ(view.root()->property("dismissals").toInt(), 0);

    // This resumes the waiting coroutine, which goes on to the mail and the dismissal.
    Q_EMIT reports.closePanel();
    ViewHarness::settle();
    EXPECT_EQ(reports.steps, (std::vector<std::string>{"summary", "panel", "mail"}));
    EXPECT_FALSE(model.isPreparing());
    EXPECT_TRUE(view.enabled(QStringLiteral("emailCrashReport")));
    EXPECT_EQ(view.root()->property("dismissals").toInt(), 1);
}

TEST(CrashApologyTests, NotNowClosesTheSheetWithoutPreparingAnything) {
    FakeCrashReports reports;
    CrashApologyModel model(reports, true, QStringLiteral("1"), QStringLiteral("2"));
    ViewHarness view;
    view.setContextObject(QStringLiteral("apology"), &model);
    view.load(sheet);
    view.click(QStringLiteral("dismissCrashApology"));
    EXPECT_EQ(view.root()->property("dismissals").toInt(), 1);
    // Neither showing the sheet nor closing it may write a summary.
    EXPECT_TRUE(reports.steps.empty());
}

#include "CrashApologyTests.moc"
