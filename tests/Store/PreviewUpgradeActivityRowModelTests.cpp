/*
 * Checks how the row model turns a store's upgrade status, text and pause flag into what the row
 * shows. The tests set FakeStore's public fields directly, and a model built over that store reads
 * them back. The first test runs a table of states through one model; the second goes through Qt
 * property and method names and counts the changed signals.
 */
#include "Store/PreviewUpgradeActivityRowModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace pax {
namespace {

// The model keeps referring to the store it was built with, so a test declares the store first and
// lets it outlive the row.
class FakeStore : public PreviewUpgradeActivitySource {
public:
    std::optional<PreviewUpgradeStatus> previewUpgradeStatus() const override { return status; }
    QString previewUpgradeStatusText() const override { return text; }
    bool previewUpgradePaused() const override { return paused; }
    // The count is needed beside the flag: one toggle and three leave paused at the same value.
    void togglePreviewUpgradePaused() override {
        paused = !paused;
        ++toggles;
    }

    std::optional<PreviewUpgradeStatus> status;
    QString text;
    bool paused = false;
    int toggles = 0;
};

// A photo ID is set only along with a file name, so a status without a name carries neither.
PreviewUpgradeStatus status(PreviewUpgradeStatus::Phase phase, std::optional<std::string> fileName) {
    PreviewUpgradeStatus s;
    s.phase = phase;
    s.upgraded = 2;
    s.visited = 5;
    if (fileName) s.currentPhotoID = 9;
    s.currentFileName = std::move(fileName);
    return s;
}

TEST(PreviewUpgradeActivityRowModel, LinesAndButtonFollowStatusAndPause) {
    using Phase = PreviewUpgradeStatus::Phase;
    // A long name has to come through whole, not shortened by the model.
    const std::string longName(300, 'x');
    struct Case {
        std::optional<PreviewUpgradeStatus> status;
        bool paused;
        bool hasFileName;
        QString fileName;
        QString button;
    };
    // The button follows the store's pause flag, not the phase: a running status with paused set
    // still gives "Resume".
    const Case cases[] = {
        {std::nullopt, false, false, "", "Pause"},
        {std::nullopt, true, false, "", "Resume"},
        {status(Phase::running, "IMG_0042.JPG"), false, true, "IMG_0042.JPG", "Pause"},
        {status(Phase::running, "IMG_0042.JPG"), true, true, "IMG_0042.JPG", "Resume"},
        {status(Phase::running, std::nullopt), false, false, "", "Pause"},
        {status(Phase::paused, std::nullopt), true, false, "", "Resume"},
        {status(Phase::complete, std::nullopt), false, false, "", "Pause"},
        {status(Phase::running, longName), false, true, QString::fromStdString(longName), "Pause"},
    };
    FakeStore store;
    PreviewUpgradeActivityRowModel row(store);
    EXPECT_EQ(row.title(), "Upgrading your previews");
    for (const auto& c : cases) {
        // No sourceChanged call is made here, so the getters have to read the store afresh each
        // time.
        store.status = c.status;
        store.paused = c.paused;
        store.text = c.status ? "2 upgraded · 5 checked" : "Waiting for an idle moment";
        EXPECT_EQ(row.progressText(), store.text);
        EXPECT_EQ(row.hasFileName(), c.hasFileName);
        EXPECT_EQ(row.fileName(), c.fileName);
        EXPECT_EQ(row.buttonTitle(), c.button);
    }
    EXPECT_EQ(row.iconColorRole(), row.progressColorRole());
    EXPECT_NE(row.fileNameColorRole(), row.progressColorRole());
}

TEST(PreviewUpgradeActivityRowModel, ToggleCallsTheStoreAndNotifies) {
    FakeStore store;
    store.paused = true;
    PreviewUpgradeActivityRowModel row(store);
    QSignalSpy changed(&row, &PreviewUpgradeActivityRowModel::changed);
    EXPECT_EQ(row.property("buttonTitle").toString(), "Resume");
    // Calling by name returns false if toggle is not known to the meta-object, which a direct call
    // would not show.
    EXPECT_TRUE(QMetaObject::invokeMethod(&row, "toggle"));
    EXPECT_EQ(store.toggles, 1);
    EXPECT_EQ(row.property("buttonTitle").toString(), "Pause");
    EXPECT_EQ(changed.count(), 1);

    // Changing the field signals nothing by itself; sourceChanged brings the second notification.
    store.status = status(PreviewUpgradeStatus::Phase::running, "a.jpg");
    row.sourceChanged();
    EXPECT_EQ(changed.count(), 2);
    EXPECT_EQ(row.property("fileName").toString(), "a.jpg");
}

}  // namespace
}  // namespace pax
