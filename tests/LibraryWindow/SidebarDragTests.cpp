// Dragging sidebar rows over a real library: which rows may move, where a drop
// puts them, and the order the database keeps (read back with sqlite3).

#include "Database/AppDatabase.h"
#include "Database/DataFolder.h"
#include "LibraryWindow/LibraryWindowModel.h"
#include "LibraryWindow/SidebarModel.h"
#include "StoreTestSupport.h"
#include "support/Eventually.h"
#include "support/ViewHarness.h"

#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

using namespace pax;
using namespace pax::testing;

namespace {

// Outer (/Vol/A) holds Inner (/Vol/A/X); Other and Last stand alone. The
// archives are stored in that order, so the top-level rows read Outer, Other,
// Last while the stored list has Inner second.
struct SidebarDragFixture : ::testing::Test {
    StoreHarness harness;
    LibraryStore& store = *harness.store;
    LibraryWindowModel window;
    SidebarModel sidebar;
    std::map<std::string, std::int64_t> archiveIDs;
    std::map<std::string, std::int64_t> collectionIDs;

    void SetUp() override {
        runToEnd(store.open());
        ASSERT_NE(store.db(), nullptr);
        // A Shotwell library is there, so its row stands between the archives and the collections.
        store.setPhotosAuthorization(PhotosAuthorization::authorized);
        for (const auto& [name, root] : std::vector<std::pair<std::string, std::string>>{
                 {"Outer", "/Vol/A"}, {"Inner", "/Vol/A/X"}, {"Other", "/Vol/B"}, {"Last", "/Vol/C"}}) {
            auto archive = makeArchive(name);
            archive.lastResolvedPath = root;
            archiveIDs[name] = *store.db()->insertArchive(archive).id;
        }
        for (const char* name : {"Trips", "Family", "Work"})
            collectionIDs[name] = runToEnd(store.createCollection(QString::fromLatin1(name))).value();
        window.setStore(&store);
        sidebar.setWindow(&window);
        restoreOrder();
    }

    // Puts back the order of SetUp, in the database and on screen.
    void restoreOrder() {
        store.db()->setArchiveOrder(
            {archiveIDs["Outer"], archiveIDs["Inner"], archiveIDs["Other"], archiveIDs["Last"]});
        store.db()->setCollectionSortOrder(
            {collectionIDs["Trips"], collectionIDs["Family"], collectionIDs["Work"]});
        runToEnd(store.reloadArchives());
        runToEnd(store.reloadCollections());
        sidebar.refresh();
    }

    std::string rowID(const std::string& name) const {
        if (archiveIDs.contains(name)) return "a-" + std::to_string(archiveIDs.at(name));
        if (collectionIDs.contains(name)) return "c-" + std::to_string(collectionIDs.at(name));
        return name;
    }
    int row(const std::string& name) const { return sidebar.rowOf(QString::fromStdString(rowID(name))); }

    // The titles of the draggable rows of one kind, in list order.
    std::vector<std::string> movableTitles(SidebarModel::RowKind kind) {
        QCoreApplication::processEvents();
        std::vector<std::string> titles;
        for (const auto& r : sidebar.rows())
            if (r.movable && r.kind == kind) titles.push_back(r.title.toStdString());
        return titles;
    }
    std::vector<std::string> sql(const std::string& statement) const {
        return sqlite3Lines(applicationDataDirectory() / "index.sqlite", statement);
    }
};

using Names = std::vector<std::string>;

TEST_F(SidebarDragFixture, ADropPutsTheRowInTheTargetsPlaceAndTheLibraryKeepsTheOrder) {
    struct Case {
        const char* dragged;
        const char* onto;
        Names rows;    // the draggable rows afterwards
        Names stored;  // the database's order afterwards
    };
    const Case archiveCases[] = {
        {"Outer", "Last", {"Other", "Last", "Outer"}, {"Inner", "Other", "Last", "Outer"}},
        {"Outer", "Other", {"Other", "Outer", "Last"}, {"Inner", "Other", "Outer", "Last"}},
        {"Last", "Outer", {"Last", "Outer", "Other"}, {"Last", "Outer", "Inner", "Other"}},
        {"Last", "Other", {"Outer", "Last", "Other"}, {"Outer", "Inner", "Last", "Other"}},
    };
    ASSERT_EQ(movableTitles(SidebarModel::ArchiveNode), (Names{"Outer", "Other", "Last"}));
    for (const auto& c : archiveCases) {
        SCOPED_TRACE(std::string(c.dragged) + " onto " + c.onto);
        restoreOrder();
        ASSERT_TRUE(sidebar.canDrop(row(c.dragged), row(c.onto)));
        sidebar.drop(row(c.dragged), row(c.onto));
        EXPECT_TRUE(
            eventually([&] { return sql("SELECT name FROM archive ORDER BY sortOrder") == c.stored; }));
        EXPECT_TRUE(eventually([&] { return movableTitles(SidebarModel::ArchiveNode) == c.rows; }));
        // The nested archive stays under its parent.
        ASSERT_GE(row("Outer"), 0);
        sidebar.setOpen(row("Outer"), true);
        QCoreApplication::processEvents();
        EXPECT_EQ(row("Inner"), row("Outer") + 1);
        EXPECT_EQ(sidebar.rows().at(static_cast<std::size_t>(std::max(row("Inner"), 0))).depth, 1);
        sidebar.setOpen(row("Outer"), false);
    }

    const Case collectionCases[] = {
        {"Trips", "Work", {"Family", "Work", "Trips"}, {"Family", "Work", "Trips"}},
        {"Work", "Trips", {"Work", "Trips", "Family"}, {"Work", "Trips", "Family"}},
        {"Family", "Trips", {"Family", "Trips", "Work"}, {"Family", "Trips", "Work"}},
    };
    for (const auto& c : collectionCases) {
        SCOPED_TRACE(std::string(c.dragged) + " onto " + c.onto);
        restoreOrder();
        const auto revision = store.collectionsRevision();
        sidebar.drop(row(c.dragged), row(c.onto));
        // A collection moves on screen at once, before anything is written.
        EXPECT_EQ(movableTitles(SidebarModel::Collection), c.rows);
        // The store reloads the list once the order is written.
        ASSERT_TRUE(eventually([&] { return store.collectionsRevision() > revision; }));
        EXPECT_EQ(sql("SELECT name FROM collection ORDER BY sortOrder"), c.stored);
        EXPECT_EQ(movableTitles(SidebarModel::Collection), c.rows);
    }
}

TEST_F(SidebarDragFixture, OnlyTopLevelArchivesAndCollectionsMoveAndOnlyAmongTheirOwnKind) {
    sidebar.setOpen(row("Outer"), true);
    QCoreApplication::processEvents();
    ASSERT_GE(row("Inner"), 0);
    struct Case {
        const char* dragged;
        const char* onto;
    };
    const Case refused[] = {
        {"Inner", "Other"},         {"Other", "Inner"},          {"Outer", "Trips"},
        {"Trips", "Outer"},         {"Other", "photos-connect"}, {"Other", "h-archives"},
        {"Work", "new-collection"}, {"Work", "h-collections"},   {"all", "Other"},
        {"Last", "Last"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(std::string(c.dragged) + " onto " + c.onto);
        if (std::string(c.dragged) != c.onto) {
            EXPECT_FALSE(sidebar.canDrop(row(c.dragged), row(c.onto)));
        }
        sidebar.drop(row(c.dragged), row(c.onto));
    }
    EXPECT_FALSE(sidebar.canDrop(-1, row("Other")));
    EXPECT_FALSE(sidebar.canDrop(row("Other"), sidebar.rowCount()));
    // Nothing was written and nothing moved.
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(sql("SELECT name FROM archive ORDER BY sortOrder"), (Names{"Outer", "Inner", "Other", "Last"}));
    EXPECT_EQ(sql("SELECT name FROM collection ORDER BY sortOrder"), (Names{"Trips", "Family", "Work"}));
    EXPECT_EQ(movableTitles(SidebarModel::ArchiveNode), (Names{"Outer", "Other", "Last"}));
    EXPECT_EQ(movableTitles(SidebarModel::Collection), (Names{"Trips", "Family", "Work"}));
}

TEST_F(SidebarDragFixture, DraggingARowInTheWindowMovesItAndAClickStillSelects) {
    ViewHarness view;
    view.load(
        QStringLiteral("import QtQuick\nimport Paxellon.LibraryWindow\n"
                       "LibraryView { width: 1000; height: 700 }"));
    auto* model = qobject_cast<LibraryWindowModel*>(view.root()->property("model").value<QObject*>());
    ASSERT_NE(model, nullptr);
    model->setStore(&store);
    const auto settle = [&] {
        for (int round = 0; round < 3; ++round) {
            ViewHarness::settle();
            view.grab();
        }
    };
    settle();
    const auto name = [&](const std::string& title) {
        return QStringLiteral("sidebarRow:") + QString::fromStdString(rowID(title));
    };
    const auto rowY = [&](const std::string& title) {
        return view.item(name(title))->mapToScene(QPointF(0, 0)).y();
    };
    ASSERT_LT(rowY("Outer"), rowY("Other"));
    ASSERT_LT(rowY("Other"), rowY("Last"));

    // Press on Outer, move down in steps past the drag distance onto Last, release.
    const QPoint from = view.scenePoint(name("Outer"));
    const QPoint to = view.scenePoint(name("Last"));
    view.press(from);
    EXPECT_FALSE(view.visible(QStringLiteral("sidebarDropIndicator")));
    for (int step = 1; step <= 8; ++step) {
        QTest::mouseMove(view.window(), from + (to - from) * step / 8);
        settle();
    }
    // The line shows under Last, where Outer will land.
    EXPECT_TRUE(view.visible(QStringLiteral("sidebarDropIndicator")));
    const double line = view.item(QStringLiteral("sidebarDropIndicator"))->mapToScene(QPointF(0, 0)).y();
    EXPECT_NEAR(line, rowY("Last") + view.item(name("Last"))->height(), 2.0);
    view.release(to);
    settle();
    EXPECT_FALSE(view.visible(QStringLiteral("sidebarDropIndicator")));
    EXPECT_TRUE(eventually([&] {
        return sql("SELECT name FROM archive ORDER BY sortOrder") == Names{"Inner", "Other", "Last", "Outer"};
    }));
    EXPECT_TRUE(eventually([&] {
        settle();
        return rowY("Other") < rowY("Last") && rowY("Last") < rowY("Outer");
    }));
    // A drag selects nothing.
    EXPECT_EQ(model->selection(), SidebarItem::all());

    // A press and release in place is a click: it selects and moves nothing.
    view.click(name("Last"));
    settle();
    EXPECT_EQ(model->selection(), SidebarItem::archive(archiveIDs["Last"]));

    // A collection dropped onto an archive row goes nowhere.
    const QPoint work = view.scenePoint(name("Work"));
    const QPoint other = view.scenePoint(name("Other"));
    view.press(work);
    for (int step = 1; step <= 8; ++step) {
        QTest::mouseMove(view.window(), work + (other - work) * step / 8);
        settle();
    }
    EXPECT_FALSE(view.visible(QStringLiteral("sidebarDropIndicator")));
    view.release(other);
    settle();
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(sql("SELECT name FROM collection ORDER BY sortOrder"), (Names{"Trips", "Family", "Work"}));
    EXPECT_EQ(movableTitles(SidebarModel::Collection), (Names{"Trips", "Family", "Work"}));
}

}  // namespace
