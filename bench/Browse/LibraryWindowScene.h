#pragma once

// The library window as a user sees it, for the frame benchmarks: the
// application's own main window (qml/Main.qml with its root view: the menu
// bar, the tab strip, the toolbar with the detail pane's items and the
// activity pill, the sidebar, the title and search header, the browse grid
// and every layer over them) over the application's models, on a library
// the store already holds, with the application's preview providers.

#include "../support/FrameTimes.h"
#include "Browse/GridPreviewProviders.h"
#include "Database/AppDatabase.h"
#include "Detail/LibraryDetailPane.h"
#include "Platform/Coroutines.h"
#include "Platform/UserDefaults.h"
#include "Previews/PreviewStore.h"
#include "RemoteBrowser/ClientTabSource.h"
#include "RemoteBrowser/RemoteBrowserContext.h"
#include "RemoteClient/RemoteLibrariesModel.h"
#include "Shell/ApplicationTheme.h"
#include "Shell/MenuCommands.h"
#include "Shell/RootModel.h"
#include "Shell/SoftwareUpdateController.h"
#include "Shell/StoreArchiveLocations.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <functional>
#include <memory>

namespace pax::bench {

// How the window's store shows its library: what the grid-alone scenes show too.
struct WindowLibrary {
    std::shared_ptr<AppDatabase> db;
    std::shared_ptr<PreviewStore> previews;
    double tileSize = 190;
};

class LibraryWindowScene {
public:
    LibraryWindowScene(const WindowLibrary& library, int width, int height) {
        // A library this size has been open before: no tour over it.
        UserDefaults::standard().setBool("hasSeenTour", true);
        settings_.setShowDuplicates(true);
        settings_.setBurstStacking(false);
        settings_.setBrowseMediaType(MediaFilter::all);
        settings_.setBrowseSort(PhotoSort::dateAddedNewest);
        settings_.setBrowseTileSize(library.tileSize);
        store_.setDb(library.db);
        store_.setPreviewStore(library.previews);
        pax::waitFor(store_.reloadArchives());
        pax::waitFor(store_.reloadCollections());
        RemoteBrowserContext::instance().install(&tabSource_);
        root_ = std::make_unique<RootModel>(store_, nullptr, &remote_);
        MenuCommands::Actions actions;
        actions.showMainWindow = [] {};
        actions.openSettings = [] {};
        actions.quit = [] {};
        actions.updater = [this]() -> SoftwareUpdateController& { return updater_; };
        commands_ = std::make_unique<MenuCommands>(remote_, std::move(actions));
        locations_ = std::make_unique<StoreArchiveLocations>(store_);

        engine_ = std::make_unique<QQmlEngine>();
        engine_->addImportPath(QStringLiteral("qrc:/"));
        applyApplicationTheme(*engine_);
        installGridPreviewProviders(*engine_, store_);
        QQmlComponent component(engine_.get(), QUrl(QStringLiteral("qrc:/bench/Main.qml")));
        auto* object = component.createWithInitialProperties(
            {{QStringLiteral("testHost"), false},
             {QStringLiteral("root"), QVariant::fromValue(root_.get())},
             {QStringLiteral("commands"), QVariant::fromValue(commands_.get())},
             {QStringLiteral("locations"),
              QVariant::fromValue(static_cast<ArchiveLocations*>(locations_.get()))}});
        window = qobject_cast<QQuickWindow*>(object);
        if (!window) {
            std::fprintf(stderr, "the main window does not load: %s\n", qPrintable(component.errorString()));
            delete object;
            return;
        }
        commands_->setTabStripWindow(window);
        window->resize(width, height);
        window->show();

        // The grid, its first page and its pane's filter choices (a one-off
        // scan of the library, as in the grid-alone scenes), then its previews.
        QElapsedTimer waited;
        waited.start();
        const auto find = [this] {
            collection = item("browseGrid");
            auto* detail = item("libraryDetailView");
            pane = detail ? detail->property("pane").value<LibraryDetailPane*>() : nullptr;
        };
        while (waited.elapsed() < 120'000) {
            find();
            if (collection && pane && pane->model() && !pane->model()->availableExtensions().empty() &&
                pane->browseGrid() && pane->browseGrid()->count() > 0)
                break;
            QEventLoop wait;
            QTimer::singleShot(20, &wait, &QEventLoop::quit);
            wait.exec();
        }
        QEventLoop loop;
        QTimer::singleShot(1500, &loop, &QEventLoop::quit);
        loop.exec();
        find();
        grid = collection ? collection->findChild<QObject*>(QStringLiteral("mediaCollectionGrid")) : nullptr;
        coordinator = collection ? collection->property("coordinator").value<QObject*>() : nullptr;
        if (!grid || !coordinator)
            std::fprintf(
                stderr, "the window shows no browse grid (screen %d, pane %s, content '%s', %d items)\n",
                int(root_->screen()), pane ? "made" : "missing", pane ? qPrintable(pane->content()) : "",
                pane && pane->browseGrid() ? pane->browseGrid()->count() : -1);
    }

    ~LibraryWindowScene() {
        // The window goes before the models it shows, the engine before the store.
        delete window;
        engine_.reset();
        RemoteBrowserContext::instance().install(nullptr);
    }
    LibraryWindowScene(const LibraryWindowScene&) = delete;
    LibraryWindowScene& operator=(const LibraryWindowScene&) = delete;

    bool ready() const { return grid && coordinator; }
    // The item of that objectName in the window (the first met, depth first), or null.
    QQuickItem* item(const char* objectName) const {
        return window ? itemIn(window->contentItem(), QString::fromLatin1(objectName)) : nullptr;
    }
    LibraryStore& store() { return store_; }

    QQuickWindow* window = nullptr;
    // The browse grid's MediaCollectionView, its GridView and coordinator.
    QObject* collection = nullptr;
    QObject* grid = nullptr;
    QObject* coordinator = nullptr;
    LibraryDetailPane* pane = nullptr;

private:
    // Loaders' items are their loaders' children only as items.
    static QQuickItem* itemIn(QQuickItem* item, const QString& name) {
        if (item->objectName() == name) return item;
        for (auto* child : item->childItems())
            if (auto* found = itemIn(child, name)) return found;
        return nullptr;
    }

    RemoteLibrariesModel remote_;
    ClientTabSource tabSource_{remote_};
    AppSettings settings_{UserDefaults::standard()};
    LibraryStore store_{settings_};
    SoftwareUpdateController updater_;
    std::unique_ptr<RootModel> root_;
    std::unique_ptr<MenuCommands> commands_;
    std::unique_ptr<StoreArchiveLocations> locations_;
    std::unique_ptr<QQmlEngine> engine_;
};

}  // namespace pax::bench
