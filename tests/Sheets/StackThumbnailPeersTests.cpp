// The stack review sheet's thumbnails over a real preview store holding
// previews made by the reference encoders (avifenc, cjpeg), compared with
// what the reference decoders (avifdec, djpeg) make of the same bytes.

#include "Previews/PreviewStore.h"
#include "Sheets/StackReviewModel.h"
#include "Sheets/StackThumbnail.h"
#include "SheetsTestSupport.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"
#include "support/ViewHarness.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace pax;
using namespace pax::testing;

namespace {

namespace fs = std::filesystem;

// Smooth colour with shapes: what a preview of a photo looks like.
QImage picture(QSize size, int seed) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y,
                           qRgb((x * 255 / size.width() + seed * 40) % 256, y * 255 / size.height(),
                                (x + y + seed * 30) % 256));
    QPainter painter(&image);
    painter.setBrush(QColor::fromHsv(seed * 60 % 360, 200, 220));
    painter.drawEllipse(QRect(QPoint(size.width() / 5, size.height() / 4), size / 2));
    return image;
}

Blob readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return Blob(std::istreambuf_iterator<char>(in), {});
}

struct Made {
    std::string what;
    Blob bytes;
    // The reference decoder's picture of the same bytes.
    QImage reference;
};

void runOrThrow(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(120'000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        throw std::runtime_error(program.toStdString() + " failed: " + process.readAll().toStdString());
}

Made avif(const fs::path& folder, QSize size, int seed, const QStringList& options = {}) {
    const auto stem = folder / ("avif-" + std::to_string(seed));
    const QString source = QString::fromStdString(stem.string() + ".png");
    picture(size, seed).save(source);
    runOrThrow("avifenc", options + QStringList{source, QString::fromStdString(stem.string() + ".avif")});
    runOrThrow("avifdec", {QString::fromStdString(stem.string() + ".avif"),
                           QString::fromStdString(stem.string() + "-decoded.png")});
    return {"AVIF " + std::to_string(size.width()) + "x" + std::to_string(size.height()) + " " +
                options.join(' ').toStdString(),
            readBytes(stem.string() + ".avif"),
            QImage(QString::fromStdString(stem.string() + "-decoded.png"))};
}

Made jpeg(const fs::path& folder, QSize size, int seed, const QStringList& options = {}) {
    const auto stem = folder / ("jpeg-" + std::to_string(seed));
    const QString source = QString::fromStdString(stem.string() + ".ppm");
    picture(size, seed).save(source, "PPM");
    runOrThrow("cjpeg",
               options + QStringList{"-outfile", QString::fromStdString(stem.string() + ".jpg"), source});
    runOrThrow("djpeg", {"-outfile", QString::fromStdString(stem.string() + "-decoded.pnm"),
                         QString::fromStdString(stem.string() + ".jpg")});
    return {"JPEG " + std::to_string(size.width()) + "x" + std::to_string(size.height()) + " " +
                options.join(' ').toStdString(),
            readBytes(stem.string() + ".jpg"),
            QImage(QString::fromStdString(stem.string() + "-decoded.pnm"))};
}

// The mean difference of the two pictures per channel, 0 … 255.
double meanDifference(const QImage& a, const QImage& b) {
    const QImage left = a.convertToFormat(QImage::Format_RGB32);
    const QImage right = b.convertToFormat(QImage::Format_RGB32);
    double total = 0;
    for (int y = 0; y < left.height(); ++y)
        for (int x = 0; x < left.width(); ++x) {
            const QRgb p = left.pixel(x, y), q = right.pixel(x, y);
            total +=
                std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return total / (3.0 * left.width() * left.height());
}

}  // namespace

// Each thumbnail holds the picture the reference decoder makes of the stored
// preview: the same size (odd sides, portrait, grey, progressive, 4:2:0 and
// 4:4:4 included) and the same pixels but for rounding. A stored preview that
// decodes to nothing leaves its square empty. Faults caught: sides swapped or
// rounded to even, chroma planes read at the wrong size, a grey JPEG read as
// colour, the wrong photo's preview in a square, a broken preview drawn.
TEST(StackThumbnailPeersTests, ThumbnailsMatchTheReferenceDecodersOfTheStoredPreviews) {
    const auto folder = makeScratchFolder("paxellon-stack-previews-");
    const std::vector<Made> made{
        avif(folder, {256, 171}, 1),
        avif(folder, {171, 257}, 2, {"-y", "420"}),
        avif(folder, {200, 200}, 3, {"-y", "444"}),
        jpeg(folder, {384, 256}, 4),
        jpeg(folder, {97, 131}, 5, {"-progressive"}),
        jpeg(folder, {255, 170}, 6, {"-grayscale"}),
    };
    auto previews = PreviewStore::open(folder / "previews.sqlite");
    std::vector<PreviewRecord> records;
    std::vector<Photo> frames;
    for (std::size_t i = 0; i < made.size(); ++i) {
        ASSERT_FALSE(made[i].reference.isNull()) << made[i].what;
        records.push_back({std::int64_t(100 + i), 1, made[i].bytes});
    }
    // A preview cut short: stored, but no picture.
    Blob cut = made[0].bytes;
    cut.resize(cut.size() / 3);
    records.push_back({200, 1, cut});
    previews->savePreviews(records);

    const auto framesOf = [](std::vector<std::int64_t> ids) {
        std::vector<Photo> list;
        for (const auto id : ids) {
            Photo photo;
            photo.id = id;
            photo.fileName = "IMG_" + std::to_string(id) + ".JPG";
            list.push_back(photo);
        }
        return list;
    };
    StackReviewModel model(QStringLiteral("Trip"), 0,
                           {StackReviewItem::forStack(100, framesOf({100, 101, 102, 200})),
                            StackReviewItem::forStack(103, framesOf({103, 104, 105}))},
                           previews);
    ViewHarness view;
    view.setContextObject(QStringLiteral("review"), &model);
    view.load(QStringLiteral("import QtQuick\nimport Paxellon.Sheets\nStackReviewSheet { model: review }"));
    ViewHarness::settle();

    const auto thumbnail = [&](int row, int index) {
        return qobject_cast<StackThumbnail*>(findBelow(
            view.find(QStringLiteral("frame%1_%2").arg(row).arg(index)), QStringLiteral("thumbnail")));
    };
    const std::pair<int, int> places[] = {{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}};
    for (std::size_t i = 0; i < made.size(); ++i) {
        SCOPED_TRACE(made[i].what);
        auto* thumb = thumbnail(places[i].first, places[i].second);
        ASSERT_NE(thumb, nullptr);
        ASSERT_TRUE(eventually([&] { return thumb->loaded(); }));
        EXPECT_EQ(thumb->image().size(), made[i].reference.size());
        if (thumb->image().size() == made[i].reference.size()) {
            EXPECT_LT(meanDifference(thumb->image(), made[i].reference), 3.0);
        }
    }
    auto* broken = thumbnail(0, 3);
    ASSERT_NE(broken, nullptr);
    // Given the time the others took and more, it still shows nothing.
    eventually([&] { return broken->loaded(); }, std::chrono::seconds(2));
    EXPECT_FALSE(broken->loaded());
    fs::remove_all(folder);
}
