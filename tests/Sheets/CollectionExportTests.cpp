/*
 * Drives the collection export model with plans put into a real LibraryStore, and loads the export
 * window once to check its bindings. A test stores a plan through the fixture; the model, attached
 * to that store, turns it into rows, a count line and a Reveal state, which the test then reads
 * back. Presses on the model or the window are checked by what they leave in the store or in the
 * recorded reveal paths. Whether Reveal is enabled comes from a check that reports later by
 * signal, so tests that need it have to wait for it.
 */
#include "Sheets/CollectionExportModel.h"
#include "SheetsTestSupport.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"
#include "support/ViewHarness.h"

#include <QQuickItem>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>

using namespace pax;
using namespace pax::testing;
using Status = ExportSource::Status;

namespace {

// The photos are default-constructed, as the rows here depend on how many there are and not on
// what they hold.
ExportSource source(std::int64_t id, const char* name, int photos, Status status = Status::pending(),
                    bool photosLibrary = false) {
    ExportSource s;
    s.id = id;
    s.name = QString::fromUtf8(name);
    s.isPhotosLibrary = photosLibrary;
    s.photos.resize(std::size_t(photos));
    s.status = std::move(status);
    return s;
}

struct Export : ::testing::Test {
    // Members are built in this order and destroyed in reverse: store refers into harness, and
    // dest is derived from parent. The model goes away before the store it was given.
    SheetsStore harness;
    LibraryStore& store = *harness.store;
    std::filesystem::path parent = makeScratchFolder("paxellon-export-");
    // Just a path at this point. The export folder is not created here, which lets the reveal test
    // begin with Reveal disabled.
    std::filesystem::path dest = parent / "Trip";
    CollectionExportModel model;
    std::vector<std::string> revealed;
    Export() {
        // Pins the digit grouping, so that 1200 reads "1,200" whatever the locale of the machine.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // Records the paths that would be shown, so a test can compare them.
        store.revealHook = [this](const std::vector<std::string>& paths) { revealed = paths; };
        model.setStore(&store);
    }
    void plan(std::vector<ExportSource> sources) {
        CollectionExportPlan p;
        p.id = QUuid::createUuid();
        p.collectionName = QStringLiteral("Trip");
        p.destRoot = dest.string();
        p.sources = std::move(sources);
        store.setCollectionExportPlan(p);
    }
    void waitForCheck() {
        // The spy counts signals from here on, so call this right after storing a plan, before the
        // event loop turns. A failed ASSERT leaves this helper but not the calling test.
        QSignalSpy checked(&model, &CollectionExportModel::revealChecked);
        ASSERT_TRUE(eventually([&] { return checked.count() > 0; }));
    }
};

}  // namespace

TEST_F(Export, RowsSayWhichDrivesCanExportNow) {
    store.setOfflineArchiveIDs({2, 3});
    // Beta and Gamma are the offline ids 2 and 3, so they ask to be connected. The Photos source
    // has a default status, which must read like a pending one.
    plan({source(1, "Alpha", 40), source(2, "Beta", 1200), source(3, "Gamma", 3),
          source(9, "Photos", 5, {}, true)});
    EXPECT_EQ(model.title(), "Export “Trip” Originals");
    EXPECT_EQ(model.countLine(), "0 of 4 drives exported · into “Trip”");
    ASSERT_EQ(model.rows().size(), 4u);
    struct Expect {
        QString state;
        QString detail;
        bool enabled;
    } expected[] = {
        {"export", "40 originals", true},
        {"connect", "1,200 originals · not connected", false},
        {"connect", "3 originals · not connected", false},
        {"export", "5 originals", true},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(model.rows()[i].state, expected[i].state) << i;
        EXPECT_EQ(model.rows()[i].detail, expected[i].detail) << i;
        EXPECT_EQ(model.rows()[i].buttonEnabled, expected[i].enabled) << i;
    }
    EXPECT_EQ(model.rows()[3].symbol, "photo.on.rectangle.angled");

    // Mounting a drive turns its row in place.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // Taking 2 out of the offline set must update Beta's row without a model reset, hence the spy
    // set up first.
    store.setOfflineArchiveIDs({3});
    EXPECT_EQ(model.rows()[1].state, "export");
    EXPECT_EQ(model.rows()[1].sourceID, 2);
    EXPECT_EQ(reset.count(), 0);
}

TEST_F(Export, OneDriveExportsAtATimeAndDoneRowsCountInTheHeader) {
    // Alpha is mid-export, which disables Beta's button although Beta is pending. Delta and Eps
    // are done, giving "2 of 5"; Delta's 3 skipped photos do not keep it from counting, and Eps
    // with 0 skipped drops that part of its text.
    plan({source(1, "Alpha", 40, Status::exporting(12, 40)), source(2, "Beta", 5),
          source(3, "Gamma", 5, Status::failed("Couldn’t open the drive")),
          source(4, "Delta", 43, Status::done(40, 3)), source(5, "Eps", 40, Status::done(40, 0))});
    EXPECT_EQ(model.rows()[0].stateText, "12 / 40");
    EXPECT_FALSE(model.rows()[1].buttonEnabled);
    EXPECT_EQ(model.rows()[2].state, "failed");
    EXPECT_EQ(model.rows()[2].stateText, "Couldn’t open the drive");
    EXPECT_FALSE(model.rows()[2].buttonEnabled);
    EXPECT_EQ(model.rows()[3].stateText, "40 copied · 3 skipped");
    EXPECT_EQ(model.rows()[4].stateText, "40 copied");
    EXPECT_EQ(model.countLine(), "2 of 5 drives exported · into “Trip”");

    // Pressing a disabled button asks nothing of the store.
    model.exportSource(1);
    EXPECT_EQ(store.collectionExportPlan()->sources[1].status.kind, Status::Kind::pending);
}

TEST_F(Export, RevealWaitsForTheFolderAndShowsIt) {
    plan({source(1, "Alpha", 1)});
    waitForCheck();
    EXPECT_FALSE(model.revealEnabled());
    model.reveal();
    EXPECT_TRUE(revealed.empty());

    // Making the folder tells the model nothing by itself. The plan stored next, with a changed
    // status, leads to the second check, and that one finds the folder.
    std::filesystem::create_directories(dest);
    auto updated = *store.collectionExportPlan();
    updated.sources[0].status = Status::exporting(0, 1);
    store.setCollectionExportPlan(updated);
    waitForCheck();
    EXPECT_TRUE(model.revealEnabled());
    model.reveal();
    EXPECT_EQ(revealed, std::vector<std::string>{dest.string()});
}

TEST_F(Export, DoneEndsTheExportAndReturnPressesIt) {
    plan({source(1, "Alpha", 1)});
    ViewHarness view;
    view.setContextObject(QStringLiteral("exporter"), &model);
    view.load(
        QStringLiteral("import QtQuick\nimport Paxellon.Sheets\nCollectionExportWindow { model: exporter }"));
    ViewHarness::settle();
    EXPECT_EQ(view.text("exportTitle"), "Export “Trip” Originals");
    EXPECT_EQ(view.text("exportCount"), "0 of 1 drives exported · into “Trip”");
    EXPECT_FALSE(view.enabled("exportReveal"));
    // Return must act as Done: it clears the plan in the store, and the model and the title
    // follow, leaving an empty name between the quotes.
    view.key(Qt::Key_Return);
    EXPECT_FALSE(store.collectionExportPlan());
    EXPECT_FALSE(model.hasPlan());
    EXPECT_EQ(view.text("exportTitle"), "Export “” Originals");
}
