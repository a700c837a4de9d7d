/*
 * Checks the choice of frames from burst stacks, first on the model alone and then through the
 * loaded sheet. The tests build stacks from consecutive ids, change the choice and read the result
 * back from the total, the items and the frame data. The preview decoder is tested separately with
 * broken and oversized bytes. No preview store is passed, so nothing here depends on stored
 * pictures.
 */
#include "Previews/PreviewJPEG.h"
#include "Sheets/StackReviewModel.h"
#include "Sheets/StackThumbnail.h"
#include "SheetsTestSupport.h"
#include "support/Eventually.h"
#include "support/ViewHarness.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QVariantMap>

#include <gtest/gtest.h>

using namespace pax;
using pax::testing::ViewHarness;

namespace {

Photo frame(std::optional<std::int64_t> id, const std::string& name) {
    Photo photo;
    photo.id = id;
    photo.fileName = name;
    return photo;
}

// The ids run on from the first, so frames(10, 5) holds 10 to 14 and a frame's index plus 10 is
// its id.
std::vector<Photo> frames(std::int64_t first, int count) {
    std::vector<Photo> list;
    for (int i = 0; i < count; ++i)
        list.push_back(frame(first + i, "IMG_" + std::to_string(first + i) + ".JPG"));
    return list;
}

QVariantMap frameAt(const StackReviewModel& model, int row, int index) {
    return model.data(model.index(row), StackReviewModel::FramesRole).toList().at(index).toMap();
}

}  // namespace

TEST(StackReviewTests, TheTotalCountsPlainItemsAndOneOrEveryFramePerStack) {
    // Three plain items and one frame from each of two stacks make 5. Taking all of the first
    // stack gives 3 + 5 + 1 = 9.
    StackReviewModel model(
        QStringLiteral("Trip"), 3,
        {StackReviewItem::forStack(10, frames(10, 5)), StackReviewItem::forStack(20, frames(20, 4))},
        nullptr);
    EXPECT_EQ(model.total(), 5);
    EXPECT_EQ(model.confirmTitle(), "Add 5");
    QSignalSpy total(&model, &StackReviewModel::totalChanged);
    model.setAddAll(0, true);
    EXPECT_EQ(model.total(), 9);
    EXPECT_EQ(total.count(), 1);
    // A click on a frame of an all-frames stack takes that frame alone.
    model.choose(0, 2);
    EXPECT_EQ(model.total(), 5);
    EXPECT_FALSE(model.items()[0].addAll);
    EXPECT_EQ(model.items()[0].chosenID, 12);
    EXPECT_EQ(model.title(), "Add to Trip");
    EXPECT_EQ(model.message(),
              "2 of your selects are burst stacks. Pick the frame to add from each, or take every frame.");
}

TEST(StackReviewTests, BadgesFollowTheChoiceAndTheKeyPhoto) {
    // The ids are 10, 11 and 12, so key photo 11 sits at index 1, not first. A model that took the
    // first frame for the key photo would fail here.
    StackReviewModel model(QStringLiteral("Trip"), 0, {StackReviewItem::forStack(11, frames(10, 3))},
                           nullptr);
    EXPECT_EQ(model.message(),
              "One of your selects is a burst stack. Pick the frame to add, or take every frame.");
    EXPECT_EQ(model.data(model.index(0), StackReviewModel::HeadingRole).toString(), "IMG_11.JPG · 3 frames");
    // At first the key photo is the chosen one: the check, no star.
    EXPECT_TRUE(frameAt(model, 0, 1).value("isChosen").toBool());
    EXPECT_TRUE(frameAt(model, 0, 1).value("isKeyPhoto").toBool());
    EXPECT_FALSE(frameAt(model, 0, 0).value("isChosen").toBool());
    EXPECT_EQ(frameAt(model, 0, 1).value("accessibleName").toString(), "IMG_11.JPG, key photo");
    model.choose(0, 0);
    EXPECT_TRUE(frameAt(model, 0, 0).value("isChosen").toBool());
    EXPECT_FALSE(frameAt(model, 0, 1).value("isChosen").toBool());
    model.setAddAll(0, true);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(frameAt(model, 0, i).value("isChosen").toBool());
}

TEST(StackReviewTests, AStackWithoutItsKeyPhotoIsLabelledByItsFirstFrameAndFramesWithoutIdsStayPut) {
    // No frame has the stack's id 99, and the first has no id at all. Choosing that frame has
    // nothing to record, so chosenID stays 99.
    std::vector<Photo> list{frame(std::nullopt, "NOID.JPG"), frame(31, "B.JPG")};
    StackReviewModel model(QStringLiteral("x"), 0, {StackReviewItem::forStack(99, list)}, nullptr);
    EXPECT_EQ(model.data(model.index(0), StackReviewModel::HeadingRole).toString(), "NOID.JPG · 2 frames");
    for (int i = 0; i < 2; ++i) EXPECT_FALSE(frameAt(model, 0, i).value("isKeyPhoto").toBool());
    model.choose(0, 0);
    EXPECT_EQ(model.items()[0].chosenID, 99);
    StackReviewModel empty(QStringLiteral("x"), 0, {StackReviewItem::forStack(5, {})}, nullptr);
    EXPECT_EQ(empty.items()[0].label(), "");
}

TEST(StackReviewTests, GarbageOrOversizedPreviewsDecodeToNothing) {
    // Opens with the JPEG start marker but holds no picture, so a check of the first bytes alone
    // would let it through.
    const std::vector<std::uint8_t> garbage{0xFF, 0xD8, 0xFF, 0x00, 0x12, 0x34};
    EXPECT_TRUE(StackThumbnail::decodePreview(garbage).isNull());
    const std::vector<std::uint8_t> noise(300, 0x5A);
    EXPECT_TRUE(StackThumbnail::decodePreview(noise).isNull());
    EXPECT_TRUE(StackThumbnail::decodePreview({}).isNull());

    const PreviewImage small = PreviewImage::allocate(8, 6, PreviewPixelFormat::rgb8);
    const auto jpeg = PreviewJPEG::encode(small, 0.8);
    ASSERT_TRUE(jpeg);
    const QImage decoded = StackThumbnail::decodePreview(*jpeg);
    EXPECT_EQ(decoded.size(), QSize(8, 6));

    // The same file claiming 60000 × 60000 pixels in its frame header.
    auto oversized = *jpeg;
    // Looks for the baseline frame header, FF C0. Two length bytes and one precision byte follow
    // the marker, so the height is at offsets 5 and 6 and the width at 7 and 8, high byte first:
    // 0xEA60 is 60000. The loop bound keeps offset 8 inside the data.
    for (std::size_t i = 0; i + 8 < oversized.size(); ++i) {
        if (oversized[i] == 0xFF && oversized[i + 1] == 0xC0) {
            oversized[i + 5] = 0xEA;
            oversized[i + 6] = 0x60;
            oversized[i + 7] = 0xEA;
            oversized[i + 8] = 0x60;
            break;
        }
    }
    // Fails if no such header was found, as the unchanged file would decode normally and the next
    // check would mislead.
    ASSERT_NE(oversized, *jpeg);
    EXPECT_TRUE(StackThumbnail::decodePreview(oversized).isNull());
}

TEST(StackReviewTests, TheSheetAnswersEscapeReturnAndItsButtons) {
    StackReviewModel model(
        QStringLiteral("Trip"), 3,
        {StackReviewItem::forStack(10, frames(10, 5)), StackReviewItem::forStack(20, frames(20, 4))},
        nullptr);
    ViewHarness view;
    view.setContextObject(QStringLiteral("review"), &model);
    view.load(QStringLiteral("import QtQuick\nimport Paxellon.Sheets\nStackReviewSheet { model: review }"));
    ViewHarness::settle();
    EXPECT_EQ(view.text("stackConfirm"), "Add 5");
    view.click("stackAllFrames");
    EXPECT_EQ(view.text("stackConfirm"), "Add 9");
    EXPECT_TRUE(view.visible("frame0_3"));
    // The name gives row and index: the fourth frame of the first stack, id 13. The click also
    // ends the all-frames choice, bringing 9 back to 5.
    view.click("frame0_3");
    EXPECT_EQ(view.text("stackConfirm"), "Add 5");
    EXPECT_EQ(model.items()[0].chosenID, 13);

    QSignalSpy confirmed(&model, &StackReviewModel::confirmed);
    QSignalSpy cancelled(&model, &StackReviewModel::cancelled);
    QSignalSpy keys(&model, &StackReviewModel::keyPhotosOnlyChosen);
    // The model only emits signals and nothing here closes the sheet in response, so all three
    // ways out can be tried on one view.
    view.key(Qt::Key_Return);
    view.key(Qt::Key_Escape);
    view.click("stackKeyPhotosOnly");
    EXPECT_EQ(confirmed.count(), 1);
    EXPECT_EQ(cancelled.count(), 1);
    EXPECT_EQ(keys.count(), 1);
    // Without a preview store every thumbnail stays a placeholder.
    auto* thumb = qobject_cast<StackThumbnail*>(pax::testing::findBelow(view.find("frame0_0"), "thumbnail"));
    ASSERT_TRUE(thumb);
    EXPECT_FALSE(thumb->loaded());
}
