#pragma once

// The local pane's browse grid on screen, as the frame benchmarks drive it:
// the pane over the benchmarks' 1,000,000-photo library (or the same library
// made smaller) with its grid model,
// stored AVIF previews for the rows a run shows, and a window showing a scene
// over that model with the pane's preview providers.

#include "../Database/MillionPhotoLibrary.h"
#include "Browse/BrowsePager.h"
#include "Browse/GridPreviewProviders.h"
#include "Browse/MediaGridModel.h"
#include "LibraryPane.h"
#include "Previews/PreviewImage.h"
#include "Previews/PreviewStore.h"
#include "Previews/ThumbnailCache.h"
#include "Previews/TinyThumbnailEncoder.h"
#include "../support/FrameTimes.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QTimer>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace pax::bench {

// The library of `photos`, opened once per program.
inline std::shared_ptr<AppDatabase> sharedPhotoLibrary(std::int64_t photos) {
    static std::map<std::int64_t, std::shared_ptr<AppDatabase>> opened;
    auto& db = opened[photos];
    if (!db) db = openPhotoLibrary(photos);
    return db;
}

inline std::shared_ptr<AppDatabase> sharedMillionPhotoLibrary() {
    return sharedPhotoLibrary(kLibraryPhotos);
}

// The pane over the library of `photos` and its browse grid's model, made
// before the scope is shown.
struct GridPane : LibraryPane {
    MediaGridModel grid{*model, MediaGridModel::Kind::browse};
    bool catalogued = false;

    explicit GridPane(std::int64_t photos = kLibraryPhotos) : LibraryPane(sharedPhotoLibrary(photos), {}, unshown) {
        QObject::connect(model.get(), &BrowsePager::filtersChanged, model.get(),
                         [this] { catalogued = !model->availableExtensions().empty(); });
        show();
    }

    // Showing a scope reads its filter choices (distinct extensions, cameras
    // and lenses over the whole library: seconds on the 1,000,000). The
    // application reads them once per library and keeps them; a run measured
    // over that read measures the read.
    void awaitCatalogue() {
        QElapsedTimer waited;
        waited.start();
        QEventLoop loop;
        QObject::connect(model.get(), &BrowsePager::filtersChanged, &loop, [&] {
            if (catalogued) loop.quit();
        });
        QTimer::singleShot(60'000, &loop, &QEventLoop::quit);
        if (!catalogued) loop.exec();
        if (!catalogued)
            std::fprintf(stderr, "the filter choices did not load; measuring anyway\n");
        else
            std::fprintf(stderr, "filter choices read in %.1f s\n", double(waited.elapsed()) / 1000);
    }
};

// The pane's grid with its tiles and preview layers.
inline const QString paneTileScene = QStringLiteral(
    "import QtQuick\nimport Paxellon.Detail\n"
    "Rectangle { color: 'black'\n"
    "  DetailGrid { objectName: 'collection'; anchors.fill: parent; grid: gridModel } }");

// Sixteen AVIF previews of 384 pixels (the standard stored size), each a
// gradient of its own colour, given to the photos at the grid indexes
// [lower, upper) of each range of the pane's list (`paneQuery` at other
// offsets) over the library of `photos`.
inline std::shared_ptr<PreviewStore> storePanePreviews(
    const std::filesystem::path& file, const BrowseQuery& paneQuery,
    const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges, std::int64_t photos = kLibraryPhotos) {
    auto store = PreviewStore::open(file);
    std::vector<Blob> encoded;
    for (int k = 0; k < 16; ++k) {
        auto image = PreviewImage::allocate(384, 288, PreviewPixelFormat::rgb8);
        for (int y = 0; y < image.height; ++y) {
            auto* row = image.mutableRow(y);
            for (int x = 0; x < image.width; ++x) {
                row[3 * x] = static_cast<std::uint8_t>((x + 16 * k) % 256);
                row[3 * x + 1] = static_cast<std::uint8_t>((y * 2 + 40 * k) % 256);
                row[3 * x + 2] = static_cast<std::uint8_t>((x + y + 90 * k) % 256);
            }
        }
        encoded.push_back(TinyThumbnailEncoder::encodeAVIF(image, 48));
    }
    const auto db = sharedPhotoLibrary(photos);
    std::size_t made = 0;
    for (const auto& [lower, upper] : ranges) {
        auto query = paneQuery;
        query.offset = std::max<std::int64_t>(0, lower);
        query.limit = upper - query.offset;
        std::vector<PreviewRecord> records;
        for (const auto& photo : db->browsePage(query))
            records.push_back({*photo.id, photo.archiveId, encoded[static_cast<std::size_t>(*photo.id % 16)]});
        store->savePreviews(records);
        made += records.size();
    }
    std::fprintf(stderr, "stored %zu previews\n", made);
    return store;
}

// A window showing `qml` over `gridModel` with the pane's preview providers,
// `width` × `height`, turned until its first page and previews are in.
struct PaneGridWindow {
    QQuickView view;
    QObject* root = nullptr;
    // The scene's MediaCollectionView (objectName 'collection'), its GridView and coordinator.
    QObject* collection = nullptr;
    QObject* grid = nullptr;
    QObject* coordinator = nullptr;

    PaneGridWindow(const QString& qml, QObject* gridModel, const std::shared_ptr<PreviewStore>& previews,
                   int width, int height) {
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        auto cache = ThumbnailCache::create(2000, 268'435'456);
        view.engine()->addImageProvider(QString::fromLatin1(StoredPreviewProvider::name),
                                        new StoredPreviewProvider({cache, previews}));
        // No originals to sharpen from: the quality layer answers with nothing.
        view.engine()->addImageProvider(QString::fromLatin1(QualityPreviewProvider::name),
                                        new QualityPreviewProvider());
        view.rootContext()->setContextProperty(QStringLiteral("gridModel"), gridModel);
        view.engine()->addImportPath(QStringLiteral("qrc:/"));
        root = setScene(view, qml.toUtf8(), "qrc:/browse-frames.qml");
        if (!root) return;
        view.resize(width, height);
        view.show();
        // First frames, the first page and its previews.
        QEventLoop loop;
        QTimer::singleShot(1500, &loop, &QEventLoop::quit);
        loop.exec();
        collection = root->findChild<QObject*>(QStringLiteral("collection"));
        // By name: the pane's grid names its model `grid`, hiding the view's alias.
        grid = root->findChild<QObject*>(QStringLiteral("mediaCollectionGrid"));
        coordinator = collection ? collection->property("coordinator").value<QObject*>() : nullptr;
        if (!grid || !coordinator) std::fprintf(stderr, "the scene has no grid\n");
    }
    bool ready() const { return grid && coordinator; }
};

}  // namespace pax::bench
