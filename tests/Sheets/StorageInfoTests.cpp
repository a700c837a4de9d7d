/*
 * Drives a storage sheet's model over a store that holds one archive and no open library, so the
 * figures for a target are known beforehand: the archive's own record or a cached entry first,
 * then computed zeros. The tests take a snapshot of the model on its change signals, because
 * setTarget can pass through both stages before it returns. Listeners therefore have to be
 * connected before setTarget is called. The last two tests load the same model into a QML view and
 * check what is drawn, which input dismisses the sheet and how the clear confirmation names the
 * source.
 */
#include "Sheets/StorageInfoModel.h"
#include "SheetsTestSupport.h"
#include "support/Eventually.h"
#include "support/PlainTextChecks.h"
#include "support/ViewHarness.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QVariantMap>

#include <gtest/gtest.h>

using namespace pax;
using namespace pax::testing;

namespace {

QStringList values(const QVariantList& rows) {
    QStringList list;
    for (const auto& row : rows) list << row.toMap().value("value").toString();
    return list;
}

QStringList labels(const QVariantList& rows) {
    QStringList list;
    for (const auto& row : rows) list << row.toMap().value("label").toString();
    return list;
}

struct Storage : ::testing::Test {
    SheetsStore harness;
    // Bound from harness, which must stay declared above it because members are initialised in
    // declaration order.
    LibraryStore& store = *harness.store;
    StorageInfoModel model;
    Storage() {
        // The expected texts, such as "12,408" and "2.5 GB", depend on the locale's group and
        // decimal separators. The default applies to the whole process.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Archive archive = namedArchive(3, "Card 12");
        archive.totalPhotos = 12408;
        archive.totalVideos = 7;
        archive.totalSizeBytes = 2'500'000'000;
        store.setArchives({archive});
        model.setStore(&store);
    }
    // Stamps the entry with the store's revision at the time of the call, so call it after any
    // change that could move the revision. The key is the archive and folder together, with no
    // folder meaning the whole source; a second call with the same key replaces the first entry.
    void cache(std::int64_t archiveID, std::optional<std::string> folder, StorageInfo info) {
        auto entries = store.storageInfoCache();
        entries[StorageInfoCacheKey{archiveID, std::move(folder)}] =
            CachedStorageInfo{store.libraryRevision(), info};
        store.setStorageInfoCache(entries);
    }
};

}  // namespace

TEST_F(Storage, AWholeSourceShowsItsRecordAtOnceThenTheComputedFigures) {
    std::vector<QStringList> seen;
    QObject::connect(&model, &StorageInfoModel::infoChanged, [&] { seen.push_back(values(model.rows())); });
    model.setTarget(3, std::nullopt, QStringLiteral("Card 12"));
    ASSERT_EQ(seen.size(), 2u);
    // Sizes are in steps of 1000, so 2,500,000,000 bytes read as 2.5 GB. The archive record has no
    // figure for the last four rows, which say so instead of showing zero.
    EXPECT_EQ(seen[0], QStringList({"12,408", "7", "2.5 GB", "Calculating…", "Calculating…", "Calculating…",
                                    "Calculating…"}));
    // Without an open library the computation gives zeros and no optional figures.
    EXPECT_EQ(seen[1], QStringList({"0", "0", "0 bytes", "Calculating…", "Calculating…", "Calculating…",
                                    "Calculating…"}));
    EXPECT_EQ(model.symbol(), "externaldrive.fill");
    EXPECT_EQ(labels(model.rows()), QStringList({"Photos", "Videos", "Originals", "Previews", "Embeddings",
                                                 "Attributed data", "App disk usage"}));
}

TEST_F(Storage, CachedFiguresShowEveryRowAndAttributedDataNeedsBoth) {
    cache(3, std::nullopt, StorageInfo{10, 2, 5'000, 1'500'000, std::nullopt, 9'000'000});
    std::vector<QStringList> seen;
    QObject::connect(&model, &StorageInfoModel::infoChanged, [&] { seen.push_back(values(model.rows())); });
    model.setTarget(3, std::nullopt, QStringLiteral("Card 12"));
    ASSERT_FALSE(seen.empty());
    // Attributed data is the sum of previews and embeddings, so it stays unknown while embeddings
    // are missing. App disk usage doesn't depend on them and shows its 9 MB.
    EXPECT_EQ(seen[0], QStringList({"10", "2", "5 KB", "1.5 MB", "Calculating…", "Calculating…", "9 MB"}));

    StorageInfoModel other;
    other.setStore(&store);
    cache(3, std::string("Trip"), StorageInfo{1, 0, 10, 1'000, 500, 77});
    std::vector<QStringList> folderSeen;
    QObject::connect(&other, &StorageInfoModel::infoChanged,
                     [&] { folderSeen.push_back(values(other.rows())); });
    other.setTarget(3, std::string("Trip"), QStringLiteral("Trip"));
    ASSERT_FALSE(folderSeen.empty());
    // Here both parts are known: 1,000 + 500 bytes give 1.5 KB of attributed data. A folder has
    // six rows, without app disk usage, so the 77 appears nowhere.
    EXPECT_EQ(folderSeen[0], QStringList({"1", "0", "10 bytes", "1 KB", "500 bytes", "1.5 KB"}));
    EXPECT_EQ(other.symbol(), "folder.fill");
}

TEST_F(Storage, AFolderWithoutCacheWaitsForTheComputation) {
    QSignalSpy info(&model, &StorageInfoModel::infoChanged);
    EXPECT_FALSE(model.hasInfo());
    // Archive 99 isn't in the store and nothing is cached for this folder.
    model.setTarget(99, std::string("Nowhere"), QStringLiteral("Nowhere"));
    // No provisional figures for a folder: the first figures are the computed ones.
    EXPECT_EQ(info.count(), 1);
    EXPECT_TRUE(model.hasInfo());
    EXPECT_EQ(model.rows().size(), 6);
}

TEST_F(Storage, TheClearButtonFollowsThePreviewBytes) {
    // Only a known size of zero disables the button; an unknown size leaves it enabled.
    struct Case {
        std::optional<std::int64_t> previews;
        bool enabled;
    } cases[] = {{std::nullopt, true}, {0, false}, {1, true}};
    for (const auto& c : cases) {
        StorageInfoModel sheet;
        sheet.setStore(&store);
        cache(3, std::string("F"), StorageInfo{1, 0, 1, c.previews, 0, 0});
        // The cached figures come first; a store without a library then computes none.
        std::vector<bool> enabled;
        QObject::connect(&sheet, &StorageInfoModel::infoChanged,
                         [&] { enabled.push_back(sheet.clearEnabled()); });
        sheet.setTarget(3, std::string("F"), QStringLiteral("F"));
        ASSERT_FALSE(enabled.empty());
        EXPECT_EQ(enabled.front(), c.enabled) << (c.previews ? *c.previews : -1);
    }
    StorageInfoModel empty;
    EXPECT_TRUE(empty.clearEnabled());
}

TEST_F(Storage, ConfirmingAClearShowsItUntilTheFiguresAreBack) {
    model.setTarget(3, std::nullopt, QStringLiteral("Card 12"));
    model.requestClear();
    EXPECT_TRUE(model.isConfirmingClear());
    EXPECT_EQ(model.confirmTitle(), "Clear previews for “Card 12”?");
    // Withdrawing the confirmation must not start a clear.
    model.setConfirmingClear(false);
    EXPECT_FALSE(model.isClearing());

    // The signal also fires when the confirmation opens and closes, so this list holds more than
    // the start and end of the clear.
    std::vector<bool> clearing;
    QObject::connect(&model, &StorageInfoModel::clearingChanged,
                     [&] { clearing.push_back(model.isClearing()); });
    model.requestClear();
    model.confirmClear();
    EXPECT_FALSE(model.isConfirmingClear());
    EXPECT_TRUE(eventually([&] { return !model.isClearing(); }));
    // Asked, then clearing (the confirmation closing), then done.
    ASSERT_GE(clearing.size(), 3u);
    // The clearing state may be over before a poll could see it, so it is looked for in the
    // recorded values.
    EXPECT_TRUE(std::find(clearing.begin(), clearing.end(), true) != clearing.end());
    EXPECT_FALSE(clearing.back());
}

TEST_F(Storage, TheSheetShowsTheFiguresAndDoneDismisses) {
    ViewHarness view;
    view.setContextObject(QStringLiteral("storage"), &model);
    view.load(QStringLiteral("import QtQuick\nimport Paxellon.Sheets\nStorageInfoView { model: storage }"));
    // No target is set yet, so there are no figures to show.
    EXPECT_TRUE(view.visible("storageLoading"));
    EXPECT_FALSE(view.visible("storageDone"));
    // The 200 extra characters can't fit on the title's line, which must still not wrap.
    model.setTarget(3, std::nullopt, QStringLiteral("A very long title ") + QString(200, QLatin1Char('x')));
    ViewHarness::settle();
    EXPECT_FALSE(view.visible("storageLoading"));
    // The computed zero has already replaced the record's 12,408 by the time the view is read.
    EXPECT_EQ(view.text("figure_Photos"), "0");
    EXPECT_EQ(view.text("figure_App disk usage"), "Calculating…");
    EXPECT_EQ(view.property("storageTitle", "lineCount").toInt(), 1);
    // The model only asks to be dismissed; nothing here closes the sheet, so the click after the
    // Return key still finds the button and makes the count two.
    QSignalSpy dismissed(&model, &StorageInfoModel::dismissRequested);
    view.key(Qt::Key_Return);
    EXPECT_EQ(dismissed.count(), 1);
    view.click("storageDone");
    EXPECT_EQ(dismissed.count(), 2);
}

// The confirmation's title names the source as the user named it, drawn as
// written rather than as markup.
TEST_F(Storage, TheClearConfirmationNamesTheSourceAsWritten) {
    ViewHarness view;
    view.setContextObject(QStringLiteral("storage"), &model);
    view.load(
        QStringLiteral("import QtQuick\nimport Paxellon.Sheets\n"
                       "StorageInfoView { model: storage; width: 520; height: 560 }"));
    model.setTarget(3, std::nullopt, kMarkupName);
    model.requestClear();
    // A popup counts as opened only once its enter transition has ended, hence the polling.
    ASSERT_TRUE(eventually([&] { return view.property("clearConfirm", "opened").toBool(); }));
    const QString title = model.confirmTitle();
    // The checks below would prove nothing if the title didn't contain the markup.
    ASSERT_TRUE(title.contains(kMarkupName));
    EXPECT_TRUE(drawnAsWritten(textItemShowing(view.find("clearConfirmTitle"), title), title));
    EXPECT_TRUE(markupReadersShowing(view.item("storageInfoView"), kMarkupName).empty());
    view.keep("storage-clear-confirm-markup");
}
