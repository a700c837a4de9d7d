/*
 * Checks the collection picker: first its model alone, then the popover loaded over that same
 * model. Rows are made by the static rowsFor from collection summaries and an optional membership
 * set, then handed to the model with setRows. Picking a row or creating a collection comes out as
 * a signal carrying the id or the trimmed name, so the tests listen with spies and need no store.
 */
#include "Sheets/CollectionPickerModel.h"
#include "support/ViewHarness.h"

#include <QQuickItem>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace pax;
using pax::testing::ViewHarness;

namespace {

// Ids run from 1 to n, so the row at index i carries id i + 1. With n = 0 the list is empty.
std::vector<CollectionSummary> collections(int n) {
    std::vector<CollectionSummary> list;
    for (int i = 1; i <= n; ++i) list.push_back({i, "Collection " + std::to_string(i), i * 1000});
    return list;
}

struct Picker : ::testing::Test {
    CollectionPickerModel model;
    ViewHarness view;
    Picker() {
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        // The name has to exist before load(), because the QML binds its model property to it.
        view.setContextObject(QStringLiteral("picker"), &model);
    }
    // Kept out of the constructor so that a test can fill the model before the popover is built,
    // or leave it empty.
    void load() {
        view.load(
            QStringLiteral("import QtQuick\nimport Paxellon.Sheets\n"
                           "CollectionPickerPopover { model: picker }"));
        ViewHarness::settle();
    }
};

}  // namespace

TEST_F(Picker, RowsKeepThePresentersOrderAndShowMembershipOnlyWhenKnown) {
    // The order is neither alphabetical nor by id. Sorting by name, with or without regard to
    // case, would move at least one row and fail the names check.
    const std::vector<CollectionSummary> list{{7, "Zoo", 12408}, {2, "alps", 1}, {5, "Beach", 0}};
    // No set at all means membership is unknown, and each row gets the neutral stack symbol. Once
    // a set is given, as below, rows in it get a filled check mark and the others an empty circle.
    model.setRows(CollectionPickerModel::rowsFor(list, std::nullopt));
    ASSERT_EQ(model.count(), 3);
    const QStringList names{model.data(model.index(0), CollectionPickerModel::NameRole).toString(),
                            model.data(model.index(1), CollectionPickerModel::NameRole).toString(),
                            model.data(model.index(2), CollectionPickerModel::NameRole).toString()};
    EXPECT_EQ(names, QStringList({"Zoo", "alps", "Beach"}));
    EXPECT_EQ(model.data(model.index(0), CollectionPickerModel::CountTextRole).toString(), "12,408");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(model.data(model.index(i), CollectionPickerModel::SymbolRole).toString(),
                  "rectangle.stack");

    model.setRows(CollectionPickerModel::rowsFor(list, std::set<std::int64_t>{2}));
    EXPECT_EQ(model.data(model.index(0), CollectionPickerModel::SymbolRole).toString(), "circle");
    EXPECT_EQ(model.data(model.index(1), CollectionPickerModel::SymbolRole).toString(),
              "checkmark.circle.fill");
    EXPECT_EQ(model.data(model.index(1), CollectionPickerModel::SymbolTintRole).toString(), "accent");
    // The number in the title is left ungrouped, unlike the count text "12,408" above.
    EXPECT_EQ(CollectionPickerModel::titleForSelection(1234), "Add 1234 to Collection");
}

TEST_F(Picker, TheListIsThirtyPointsARowUpToEight) {
    // Seven rows give 7 × 30 = 210 and eight give 240. From the ninth on the height stays at 240,
    // and an empty list takes no height.
    struct Case {
        int rows;
        int height;
    } cases[] = {{0, 0}, {1, 30}, {7, 210}, {8, 240}, {9, 240}, {40, 240}};
    for (const auto& c : cases) {
        model.setRows(CollectionPickerModel::rowsFor(collections(c.rows), std::nullopt));
        EXPECT_EQ(model.listHeight(), c.height) << c.rows;
    }
}

TEST_F(Picker, CreateTrimsTheNameEmptiesTheFieldFirstAndIgnoresBlankNames) {
    QSignalSpy created(&model, &CollectionPickerModel::created);
    // Starts as a value the field cannot have here, so an empty string afterwards proves that the
    // handler ran and that the field was already cleared when the signal went out.
    QString fieldWhenTold = QStringLiteral("<unset>");
    QObject::connect(&model, &CollectionPickerModel::created, [&] { fieldWhenTold = model.newName(); });
    model.setNewName(QStringLiteral("   Trip 2024\n"));
    EXPECT_TRUE(model.canCreate());
    model.create();
    ASSERT_EQ(created.count(), 1);
    EXPECT_EQ(created[0][0].toString(), "Trip 2024");
    EXPECT_EQ(fieldWhenTold, "");
    EXPECT_EQ(model.newName(), "");

    // A name of nothing but white space sends no signal and stays in the field as typed; the
    // clearing belongs to a successful create.
    model.setNewName(QStringLiteral("  \n\t "));
    EXPECT_FALSE(model.canCreate());
    model.create();
    EXPECT_EQ(created.count(), 1);
    EXPECT_EQ(model.newName(), "  \n\t ");
}

TEST_F(Picker, TheViewPicksRowsAndCreatesByButtonOrReturn) {
    model.setTitle(CollectionPickerModel::titleForSelection(3));
    model.setRows(CollectionPickerModel::rowsFor(collections(9), std::nullopt));
    load();
    EXPECT_EQ(view.text("pickerTitle"), "Add 3 to Collection");
    // Nine rows would need 270, so the view must be taking the capped height from the model.
    EXPECT_EQ(view.item("pickerList")->height(), 240);
    EXPECT_FALSE(view.visible("pickerEmpty"));
    EXPECT_FALSE(view.enabled("pickerCreate"));

    QSignalSpy picked(&model, &CollectionPickerModel::picked);
    // Row names count from 0, so pickerRow1 is the second row, whose id is 2.
    view.click("pickerRow1");
    ASSERT_EQ(picked.count(), 1);
    EXPECT_EQ(picked[0][0].toLongLong(), 2);

    QSignalSpy created(&model, &CollectionPickerModel::created);
    view.click("pickerNewName");
    view.typeText(QStringLiteral("  Alps "));
    EXPECT_TRUE(view.enabled("pickerCreate"));
    view.key(Qt::Key_Return);
    ASSERT_EQ(created.count(), 1);
    EXPECT_EQ(created[0][0].toString(), "Alps");
    EXPECT_EQ(view.text("pickerNewName"), "");

    // Typed without clicking the field again: it must still have the keyboard focus after Return
    // created the first collection.
    view.typeText(QStringLiteral("Beach"));
    view.click("pickerCreate");
    ASSERT_EQ(created.count(), 2);
    EXPECT_EQ(created[1][0].toString(), "Beach");
}

TEST_F(Picker, NoCollectionsShowsTheSentenceAndTheFieldStillWorks) {
    // No rows were set, so the model is in its initial empty state when the popover loads.
    load();
    EXPECT_TRUE(view.visible("pickerEmpty"));
    EXPECT_FALSE(view.visible("pickerList"));
    QSignalSpy created(&model, &CollectionPickerModel::created);
    view.click("pickerNewName");
    view.typeText(QStringLiteral("First"));
    view.key(Qt::Key_Return);
    EXPECT_EQ(created.count(), 1);
}
