#include "Browse/GridPreviewProviders.h"
#include "Database/Photo.h"
#include "Platform/Clocks.h"
#include "Platform/Coroutines.h"
#include "Platform/ThreadPools.h"
#include "Previews/PreviewImage.h"
#include "Previews/PreviewStore.h"
#include "Previews/ThumbnailCache.h"
#include "Previews/TinyThumbnailEncoder.h"
#include "support/Eventually.h"
#include "support/ViewHarness.h"

#include <QColorSpace>
#include <QQmlEngine>
#include <QQuickImageProvider>
#include <QQuickTextureFactory>
#include <QQuickWindow>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

namespace pax {
namespace {

using testing::eventually;
using testing::ViewHarness;
using Image = std::shared_ptr<const PreviewImage>;

Image solid(int width, int height, std::uint8_t red) {
    auto image = PreviewImage::allocate(width, height, PreviewPixelFormat::rgbx8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* pixel = image.mutableRow(y) + x * 4;
            pixel[0] = red;
            pixel[1] = 0;
            pixel[2] = 0;
            pixel[3] = 255;
        }
    return std::make_shared<const PreviewImage>(std::move(image));
}

// Asks a provider directly and waits for its answer.
struct Answer {
    explicit Answer(QQuickAsyncImageProvider& provider, const QString& id, bool cancelAtOnce = false,
                    QSize requested = {})
        : response(provider.requestImageResponse(id, requested)) {
        QObject::connect(response, &QQuickImageResponse::finished, [this] { done = true; });
        if (cancelAtOnce) response->cancel();
    }
    ~Answer() { delete response; }
    QImage image() {
        EXPECT_TRUE(eventually([&] { return done.load(); }));
        std::unique_ptr<QQuickTextureFactory> factory(response->textureFactory());
        return factory ? factory->image() : QImage();
    }
    QQuickImageResponse* response;
    std::atomic<bool> done{false};
};

// Whether every request answers in time; the ones that do not are cancelled,
// so that a stuck run ends rather than hangs the test program.
bool allAnswer(std::vector<std::unique_ptr<Answer>>& answers) {
    const bool all = eventually([&] {
        return std::all_of(answers.begin(), answers.end(),
                           [](const auto& each) { return each->done.load(); });
    });
    for (auto& each : answers)
        if (!each->done) each->response->cancel();
    return all;
}

TEST(GridPreviewImages, APreviewBecomesAnImageOverItsOwnPixelsInItsColourSpace) {
    const auto preview = solid(4, 2, 200);
    const auto image = imageOverPreview(preview);
    ASSERT_EQ(image.size(), QSize(4, 2));
    EXPECT_EQ(image.constBits(), preview->pixels.get());  // no copy
    EXPECT_EQ(image.pixelColor(3, 1), QColor(200, 0, 0));
    EXPECT_EQ(preview.use_count(), 2);  // the image keeps the pixels alive

    auto tagged = PreviewImage::allocate(2, 2, PreviewPixelFormat::rgb8);
    const auto p3 = QColorSpace(QColorSpace::DisplayP3).iccProfile();
    tagged.iccProfile = std::vector<std::uint8_t>(p3.begin(), p3.end());
    EXPECT_EQ(imageOverPreview(std::make_shared<const PreviewImage>(tagged)).colorSpace(),
              QColorSpace(QColorSpace::DisplayP3));

    // Nothing to show: no preview, an empty one, 16-bit samples.
    EXPECT_TRUE(imageOverPreview(nullptr).isNull());
    EXPECT_TRUE(imageOverPreview(std::make_shared<const PreviewImage>()).isNull());
    EXPECT_TRUE(imageOverPreview(std::make_shared<const PreviewImage>(
                                     PreviewImage::allocate(2, 2, PreviewPixelFormat::rgb16)))
                    .isNull());
}

class StoredPreviews : public ::testing::Test {
protected:
    void SetUp() override {
        store->savePreviews(
            {{7, 1, TinyThumbnailEncoder::encode(*solid(8, 8, 255), PreviewFileType::jpeg, 0.9)}});
        store->savePreviews({{8, 1, Blob(40, 3)}});  // garbage bytes
    }
    std::shared_ptr<PreviewStore> store = PreviewStore::open();
    std::shared_ptr<ThumbnailCache> cache = ThumbnailCache::create(2000, 268'435'456);
    StoredPreviewProvider provider{{cache, store}};
};

TEST_F(StoredPreviews, AMissReadsTheStoredPreviewAndKeepsItInTheCache) {
    Answer answer(provider, QStringLiteral("7"));
    const auto image = answer.image();
    ASSERT_EQ(image.size(), QSize(8, 8));
    EXPECT_GT(image.pixelColor(4, 4).red(), 240);
    EXPECT_EQ(cache->count(), 1u);
    // Garbage, a photo without a preview, an id that is no number: nothing, no crash.
    for (const auto* id : {"8", "99", "x", "-1"}) {
        Answer none(provider, QString::fromLatin1(id));
        EXPECT_TRUE(none.image().isNull()) << id;
    }
}

// Rows of one grey level (60) at one alpha, in the given format.
Image greyPreview(PreviewPixelFormat format, std::uint8_t alpha) {
    auto image = PreviewImage::allocate(3, 2, format);
    const int bytes = bytesPerPixel(format);
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width * bytes; ++x)
            image.mutableRow(y)[x] = (x % bytes == 3) ? alpha : std::uint8_t(60);
    return std::make_shared<const PreviewImage>(std::move(image));
}

// The scene graph blends every texture format but RGB32: every picture reaches
// it as RGB32, one with transparency laid on the tile's backdrop (28, 28, 30).
TEST_F(StoredPreviews, PicturesReachTheSceneGraphOpaqueTransparentOnesOnTheBackdrop) {
    struct Case {
        PreviewPixelFormat format;
        int green;
    };
    // Half-transparent grey 60 over the backdrop's 28: 60 * 128/255 + 28 * 127/255.
    const Case cases[] = {{PreviewPixelFormat::rgb8, 60},
                          {PreviewPixelFormat::rgbx8, 60},
                          {PreviewPixelFormat::gray8, 60},
                          {PreviewPixelFormat::rgba8, 44}};
    std::int64_t id = 500;
    for (const auto& each : cases) {
        ++id;
        ASSERT_TRUE(cache->image(id, [&](CancellationToken) { return greyPreview(each.format, 128); }));
        Answer answer(provider, QString::number(id));
        const auto image = answer.image();
        ASSERT_EQ(image.size(), QSize(3, 2)) << id;
        EXPECT_EQ(image.format(), QImage::Format_RGB32) << id;
        EXPECT_NEAR(image.pixelColor(1, 1).green(), each.green, 1) << id;
    }
}

// Once the picture covers the square the backdrop is left out, and a picture
// with transparency still shows as it did over it.
TEST_F(StoredPreviews, ATileLeavesItsBackdropOutUnderItsPictureAndLooksTheSame) {
    ASSERT_TRUE(
        cache->image(601, [](CancellationToken) { return greyPreview(PreviewPixelFormat::rgba8, 128); }));
    ViewHarness view;
    view.engine().addImageProvider(QString::fromLatin1(StoredPreviewProvider::name),
                                   new StoredPreviewProvider({cache, store}));
    view.load(
        QStringLiteral("import QtQuick\nimport Paxellon.Browse\n"
                       "Rectangle { width: 40; height: 40; color: 'white'\n"
                       "  SettledPhotoPreview { objectName: 'picture'; anchors.fill: parent; photoID: 601 }\n"
                       "  SettledPhotoPreview { objectName: 'fitted'; width: 40; height: 20; fit: true;"
                       " photoID: 601 } }"));
    ASSERT_TRUE(eventually([&] { return view.property("storedPreview", "status").toInt() == 1; }));
    EXPECT_TRUE(view.property("picture", "coversSquare").toBool());
    EXPECT_FALSE(view.visible(QStringLiteral("previewBackdrop")));
    EXPECT_NEAR(view.pixel({20, 30}).green(), 44, 2);
    // A fitted picture leaves room around it: its backdrop stays.
    EXPECT_FALSE(view.property("fitted", "coversSquare").toBool());
}

// A gradient, so that a picture cut or squeezed instead of scaled shows.
Image gradient(int width, int height) {
    auto image = PreviewImage::allocate(width, height, PreviewPixelFormat::rgb8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            auto* pixel = image.mutableRow(y) + x * 3;
            pixel[0] = static_cast<std::uint8_t>(255 * x / (width - 1));
            pixel[1] = static_cast<std::uint8_t>(255 * y / (height - 1));
            pixel[2] = 0;
        }
    return std::make_shared<const PreviewImage>(std::move(image));
}

// A tile asks for its size in device pixels: the picture comes scaled down to
// just cover it, its aspect kept, never enlarged; a tile that asks nothing
// gets the preview as stored.
TEST_F(StoredPreviews, APictureComesScaledToJustCoverTheAskedSize) {
    struct Case {
        QSize preview;
        QSize asked;
        QSize expected;
    };
    const Case cases[] = {
        // Landscape: the height covers the square, the width cut evenly on both sides.
        {{384, 288}, {190, 190}, {254, 190}},
        {{288, 384}, {190, 190}, {190, 254}},  // portrait: the width covers
        {{400, 300}, {180, 180}, {240, 180}},  // already even
        {{384, 288}, {96, 0}, {96, 72}},       // one side asked, the other follows
        {{384, 288}, {0, 150}, {200, 150}},
        {{384, 288}, {600, 600}, {384, 288}},  // smaller than asked: as it is
        {{384, 288}, {}, {384, 288}},          // nothing asked
        {{384, 288}, {384, 100}, {384, 288}},  // one side already just covers
    };
    std::int64_t id = 700;
    for (const auto& each : cases) {
        ++id;
        ASSERT_TRUE(cache->image(
            id, [&](CancellationToken) { return gradient(each.preview.width(), each.preview.height()); }));
        Answer answer(provider, QString::number(id), false, each.asked);
        const auto image = answer.image();
        EXPECT_EQ(image.size(), each.expected) << id;
        EXPECT_EQ(image.format(), QImage::Format_RGB32) << id;
        // Scaled whole: the corners keep their colours, the middle its blend.
        const QColor last = image.pixelColor(image.width() - 1, image.height() - 1);
        EXPECT_GT(last.red(), 245) << id;
        EXPECT_GT(last.green(), 245) << id;
        EXPECT_LT(image.pixelColor(0, 0).red(), 10) << id;
        EXPECT_NEAR(image.pixelColor(image.width() / 2, image.height() / 2).red(), 128, 6) << id;
        EXPECT_NEAR(image.pixelColor(image.width() / 2, image.height() / 2).green(), 128, 6) << id;
    }
}

// The grid's tile asks for its own size; zoomed larger, it asks again and its
// picture stays as sharp as the preview allows.
TEST_F(StoredPreviews, ATileAsksForItsSizeAndALargerTileAsksAgain) {
    // Large enough to cover the larger tile on a screen of ratio 2 as well.
    ASSERT_TRUE(cache->image(640, [](CancellationToken) { return gradient(800, 600); }));
    ViewHarness view;
    view.engine().addImageProvider(QString::fromLatin1(StoredPreviewProvider::name),
                                   new StoredPreviewProvider({cache, store}));
    view.load(
        QStringLiteral("import QtQuick\nimport Paxellon.Browse\n"
                       "Item { width: 320; height: 320\n"
                       "  SettledPhotoPreview { objectName: 'picture'; width: 90; height: 90;"
                       " photoID: 640 } }"));
    // The picture's pixels, whatever the screen's ratio: Qt asks for the size in device pixels.
    const auto picture = [&] {
        const double ratio = view.window()->effectiveDevicePixelRatio();
        return QSizeF(view.property("storedPreview", "implicitWidth").toDouble() * ratio,
                      view.property("storedPreview", "implicitHeight").toDouble() * ratio);
    };
    const auto covers = [&](double side) {
        const double ratio = view.window()->effectiveDevicePixelRatio();
        const auto size = picture();
        // Just covers the tile's pixels, aspect kept (the cut-off width rounded to an even count).
        return view.property("storedPreview", "status").toInt() == 1 && size.height() >= side * ratio &&
               size.height() <= side * ratio + 1 && std::abs(size.width() * 3 - size.height() * 4) <= 6;
    };
    ASSERT_TRUE(eventually([&] { return covers(90); })) << picture().width() << "x" << picture().height();
    view.find(QStringLiteral("picture"))->setProperty("width", 200);
    view.find(QStringLiteral("picture"))->setProperty("height", 200);
    ASSERT_TRUE(eventually([&] { return covers(200); })) << picture().width() << "x" << picture().height();
    EXPECT_TRUE(view.property("picture", "coversSquare").toBool());
}

// A picture at the tile's own pixels is drawn texel for pixel; one the preview
// could not fill (stretched), or one not yet asked again after a resize, is
// blended, or it would show blocks.
TEST_F(StoredPreviews, OnlyAPictureAtTheTilesOwnPixelsIsDrawnUnblended) {
    ASSERT_TRUE(cache->image(650, [](CancellationToken) { return gradient(800, 600); }));
    ASSERT_TRUE(cache->image(651, [](CancellationToken) { return gradient(80, 60); }));
    ViewHarness view;
    view.engine().addImageProvider(QString::fromLatin1(StoredPreviewProvider::name),
                                   new StoredPreviewProvider({cache, store}));
    view.load(QStringLiteral(
        "import QtQuick\nimport Paxellon.Browse\n"
        "Item { width: 320; height: 320\n"
        "  SettledPhotoPreview { objectName: 'sharp'; width: 100; height: 100; photoID: 650 }\n"
        "  SettledPhotoPreview { objectName: 'small'; y: 150; width: 100; height: 100;"
        " photoID: 651 } }"));
    const auto smooth = [&](const char* tile) {
        const auto* item = view.find(QString::fromLatin1(tile));
        const auto images = item->findChildren<QObject*>(QStringLiteral("storedPreview"));
        return images.value(0)->property("smooth").toBool();
    };
    const auto ready = [&](const char* tile) {
        const auto* item = view.find(QString::fromLatin1(tile));
        return item->findChildren<QObject*>(QStringLiteral("storedPreview"))
                   .value(0)
                   ->property("status")
                   .toInt() == 1;
    };
    ASSERT_TRUE(eventually([&] { return ready("sharp") && ready("small"); }));
    EXPECT_FALSE(smooth("sharp"));
    EXPECT_TRUE(smooth("small"));
    // Zoomed: stretched until asked again at the new size, then texel for pixel again.
    view.find(QStringLiteral("sharp"))->setProperty("width", 130);
    view.find(QStringLiteral("sharp"))->setProperty("height", 130);
    EXPECT_TRUE(smooth("sharp"));
    EXPECT_TRUE(eventually([&] { return ready("sharp") && !smooth("sharp"); }));
}

TEST_F(StoredPreviews, ACachedPreviewAnswersWithoutTheDatabase) {
    ASSERT_TRUE(cache->image(42, [](CancellationToken) { return solid(3, 3, 90); }));
    StoredPreviewProvider noStore({cache, nullptr});
    Answer answer(noStore, QStringLiteral("42"));
    EXPECT_EQ(answer.image().pixelColor(1, 1), QColor(90, 0, 0));
}

TEST_F(StoredPreviews, ARequestLetGoBeforeItsAnswerReadsNothingAndShowsNothing) {
    // Within the wait: no read at all.
    Answer early(provider, QStringLiteral("7"), true);
    EXPECT_TRUE(early.image().isNull());
    EXPECT_EQ(cache->count(), 0u);
    // A hit cancelled before its answer went out is not handed over either.
    ASSERT_TRUE(cache->image(42, [](CancellationToken) { return solid(3, 3, 90); }));
    Answer late(provider, QStringLiteral("42"), true);
    EXPECT_TRUE(late.image().isNull());
}

TEST_F(StoredPreviews, ATileShowsTheStoredPreviewThroughTheEngine) {
    ViewHarness view;
    view.engine().addImageProvider(QString::fromLatin1(StoredPreviewProvider::name),
                                   new StoredPreviewProvider({cache, store}));
    view.load(
        QStringLiteral("import QtQuick\nImage { objectName: \"tile\"; width: 16; height: 16;"
                       " asynchronous: true; cache: false; source: \"image://stored-preview/7\" }"));
    ASSERT_TRUE(eventually([&] { return view.property("tile", "status").toInt() == 1; }));  // Image.Ready
    EXPECT_GT(view.pixel({8, 8}).red(), 240);
}

// More misses at once than the decode pool has threads: each request waits
// for its read, and the reads must still get threads to run on.
TEST_F(StoredPreviews, MoreMissesAtOnceThanDecodeThreadsAllGetTheirPreviews) {
    const int count = threadPool(Pool::imageDecode).maxThreadCount() + 4;
    const auto encoded = TinyThumbnailEncoder::encode(*solid(8, 8, 255), PreviewFileType::jpeg, 0.9);
    for (int i = 0; i < count; ++i) store->savePreviews({{100 + i, 1, encoded}});
    std::vector<std::unique_ptr<Answer>> answers;
    for (int i = 0; i < count; ++i)
        answers.push_back(std::make_unique<Answer>(provider, QString::number(100 + i)));
    ASSERT_TRUE(allAnswer(answers));
    for (auto& each : answers) EXPECT_EQ(each->image().size(), QSize(8, 8));
}

GridQualityPreviews::Key keyOf(std::int64_t id, std::int64_t maxPixel = 512) {
    GridQualityPreviews::Key key;
    key.photoID = id;
    key.archiveID = 3;
    key.path = "Trips/a b%/IMG_1.JPG";
    key.updatedAt = Date(std::chrono::milliseconds(1'700'000'000'123));
    key.maxPixel = maxPixel;
    return key;
}

QString idOf(const GridQualityPreviews::Key& key, bool load) {
    Photo photo;
    photo.id = key.photoID;
    photo.archiveId = key.archiveID;
    photo.relativePath = key.path;
    photo.updatedAt = key.updatedAt;
    photo.fileModifiedAt = key.fileModifiedAt;
    return QStringLiteral("%1/%2/").arg(key.maxPixel).arg(load ? 1 : 0) +
           QualityPreviewProvider::keyText(photo);
}

TEST(QualityPreviews, TheKeyTravelsInTheAddressAndBadAddressesAreRefused) {
    auto key = keyOf(5, 768);
    auto parsed = QualityPreviewProvider::parse(idOf(key, true));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->first, key);
    EXPECT_TRUE(parsed->second);
    key.fileModifiedAt = Date(std::chrono::milliseconds(1'600'000'000'000));
    key.photoID = -1;
    parsed = QualityPreviewProvider::parse(idOf(key, false));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->first, key);
    EXPECT_FALSE(parsed->second);
    // A frame of a video is keyed by its video's path.
    Photo frame;
    frame.id = 9;
    frame.relativePath = "clip.mov#12";
    frame.sourceRelativePath = "clip.mov";
    EXPECT_EQ(QualityPreviewProvider::parse(QStringLiteral("512/1/") + QualityPreviewProvider::keyText(frame))
                  ->first.path,
              "clip.mov");
    for (const auto* bad :
         {"", "512/1/5/3/0/-", "512/2/5/3/0/-/a", "x/1/5/3/0/-/a", "512/1/5/3/0/y/a", "512/1/5/3/0/-/a/b"})
        EXPECT_FALSE(QualityPreviewProvider::parse(QString::fromLatin1(bad))) << bad;
}

class QualityProvider : public ::testing::Test {
protected:
    QualityPreviewProvider::Decode decode() {
        return [this](GridQualityPreviews::Key key, CancellationToken token) -> QCoro::Task<Image> {
            onMainThread = QThread::currentThread() == qApp->thread();
            decoded.push_back(key);
            lastToken = token;
            while (held && (ignoreCancel || !token.isCancelled()))
                co_await sleepFor(std::chrono::milliseconds(5));
            ++ended;
            if (token.isCancelled()) co_return Image();
            Image result = answer;  // a copy: co_return of a member would move it out
            co_return result;
        };
    }
    std::shared_ptr<GridQualityPreviews> previews = GridQualityPreviews::create(67'108'864);
    std::vector<GridQualityPreviews::Key> decoded;
    Image answer = solid(6, 6, 150);
    bool held = false;
    bool ignoreCancel = false;
    int ended = 0;
    bool onMainThread = false;
    CancellationToken lastToken;
};

TEST_F(QualityProvider, OnlyALoadingRequestDecodesAndAFilledEntryAlwaysShows) {
    QualityPreviewProvider provider(previews, decode());
    const auto key = keyOf(5);
    {
        Answer waiting(provider, idOf(key, false));
        EXPECT_TRUE(waiting.image().isNull());
        EXPECT_TRUE(decoded.empty());
    }
    {
        Answer loading(provider, idOf(key, true));
        EXPECT_EQ(loading.image().pixelColor(2, 2), QColor(150, 0, 0));
        ASSERT_EQ(decoded.size(), 1u);
        EXPECT_EQ(decoded.front(), key);
        EXPECT_TRUE(onMainThread);
        EXPECT_TRUE(previews->entry(key)->image());
    }
    // Scrolling again: the filled entry stays shown and nothing is decoded again.
    Answer scrolling(provider, idOf(key, false));
    EXPECT_EQ(scrolling.image().pixelColor(2, 2), QColor(150, 0, 0));
    Answer settled(provider, idOf(key, true));
    EXPECT_FALSE(settled.image().isNull());
    EXPECT_EQ(decoded.size(), 1u);
    // Another size is another entry.
    Answer larger(provider, idOf(keyOf(5, 1024), true));
    EXPECT_FALSE(larger.image().isNull());
    EXPECT_EQ(decoded.size(), 2u);
}

// The sharper picture is decoded at the grid's decode size and handed to the
// tile at the tile's own size.
TEST_F(QualityProvider, TheSharperPictureComesAtTheTilesSize) {
    answer = gradient(768, 512);
    QualityPreviewProvider provider(previews, decode());
    Answer loading(provider, idOf(keyOf(5, 768), true), false, QSize(150, 150));
    EXPECT_EQ(loading.image().size(), QSize(226, 150));
    ASSERT_TRUE(previews->entry(keyOf(5, 768))->image());
    EXPECT_EQ(previews->entry(keyOf(5, 768))->image()->width, 768);  // the cache keeps the decode
    Answer larger(provider, idOf(keyOf(5, 768), false), false, QSize(300, 300));
    EXPECT_EQ(larger.image().size(), QSize(450, 300));
    EXPECT_EQ(decoded.size(), 1u);
}

TEST_F(QualityProvider, NoImageLeavesTheEntryEmptyAndALetGoRequestStopsItsDecode) {
    answer = nullptr;
    QualityPreviewProvider provider(previews, decode());
    {
        Answer nothing(provider, idOf(keyOf(5), true));
        EXPECT_TRUE(nothing.image().isNull());
        EXPECT_FALSE(previews->entry(keyOf(5))->image());
    }
    answer = solid(6, 6, 150);
    held = true;
    Answer leaving(provider, idOf(keyOf(6), true));
    ASSERT_TRUE(eventually([&] { return decoded.size() == 2; }));
    leaving.response->cancel();
    EXPECT_TRUE(leaving.image().isNull());
    ASSERT_TRUE(eventually([&] { return lastToken.isCancelled(); }));
    held = false;
    EXPECT_FALSE(previews->entry(keyOf(6))->image());
}

// The request is let go at its cancel, not when a slow decode gets round to ending.
TEST_F(QualityProvider, ACancelledRequestEndsWhileItsDecodeIsStillRunning) {
    held = true;
    ignoreCancel = true;
    QualityPreviewProvider provider(previews, decode());
    {
        Answer leaving(provider, idOf(keyOf(7), true));
        ASSERT_TRUE(eventually([&] { return decoded.size() == 1; }));
        leaving.response->cancel();
        EXPECT_TRUE(leaving.image().isNull());
        EXPECT_EQ(ended, 0);
    }
    held = false;
    ASSERT_TRUE(eventually([&] { return ended == 1; }));
}

// The application's decode reads the photo's record on the pool for blocking
// work first. Tiles waiting for their turn must leave it threads for that
// read, however many of them wait.
TEST_F(QualityProvider, ManyWaitingTilesLeaveTheDecodeThreadsForItsReads) {
    QualityPreviewProvider provider(
        previews, [this](GridQualityPreviews::Key key, CancellationToken) -> QCoro::Task<Image> {
            auto read = [key] { return key.photoID; };
            const auto id = co_await runOnPool(Pool::blocking, read);
            decoded.push_back(keyOf(id));
            Image result = answer;
            co_return result;
        });
    const int count = threadPool(Pool::blocking).maxThreadCount() + 4;
    std::vector<std::unique_ptr<Answer>> answers;
    for (int i = 0; i < count; ++i)
        answers.push_back(std::make_unique<Answer>(provider, idOf(keyOf(i), true)));
    ASSERT_TRUE(allAnswer(answers));
    for (auto& each : answers) EXPECT_FALSE(each->image().isNull());
    EXPECT_EQ(decoded.size(), static_cast<std::size_t>(count));
}

}  // namespace
}  // namespace pax
