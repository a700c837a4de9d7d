/*
 * Turns the store's presented viewer context into an owned viewer model. Setting a store
 * reconnects its change signal and runs follow, which compares context IDs and rebuilds the model
 * only when the ID differs. A context without navigation counts as no viewer.
 */
#include "Viewer/LibraryViewerPresenter.h"

#include "Store/LibraryStore.h"
#include "Store/ViewerContext.h"
#include "Viewer/LibraryViewerServices.h"
#include "Viewer/PhotoViewerModel.h"

#include <QQmlEngine>

namespace pax {

LibraryViewerPresenter::LibraryViewerPresenter(QObject* parent) : QObject(parent) {}

// Defined here because unique_ptr needs the complete PhotoViewerModel to delete it, and the header
// only declares that class.
LibraryViewerPresenter::~LibraryViewerPresenter() = default;

QObject* LibraryViewerPresenter::store() const {
    return store_.data();
}

void LibraryViewerPresenter::setStore(QObject* store) {
    auto* library = qobject_cast<LibraryStore*>(store);
    // An object of another type casts to null and so clears the store.
    if (library == store_) return;
    disconnect(connection_);
    store_ = library;
    if (library)
        connection_ =
            connect(library, &LibraryStore::presentedViewerChanged, this, &LibraryViewerPresenter::follow);
    follow();
    Q_EMIT storeChanged();
}

void LibraryViewerPresenter::follow() {
    const auto context = store_ ? store_->presentedViewer() : nullptr;
    const QUuid id = context && context->navigation ? context->id : QUuid();
    if (id == shown_) return;
    shown_ = id;
    // The old viewer goes once QML has let go of it.
    if (viewer_) viewer_.release()->deleteLater();
    startsFullscreen_ = false;
    if (!id.isNull()) {
        ViewerOpening opening;
        opening.navigation = context->navigation;
        if (context->collection)
            opening.collection =
                ViewerCollection{context->collection->id, QString::fromStdString(context->collection->name),
                                 context->collection->photoCount};
        opening.transcriptQuery = context->transcriptSearchQuery.value_or(QString());
        opening.onFindSimilar = context->onFindSimilar;
        opening.onSelectTag = context->onSelectTag;
        opening.onOpenFileLocation = context->onOpenFileLocation;
        opening.onClose = [this] { Q_EMIT closeRequested(); };
        viewer_ = makePhotoViewer(*store_, std::move(opening));
        // The unique_ptr owns the model, so the QML engine must never collect it.
        QQmlEngine::setObjectOwnership(viewer_.get(), QQmlEngine::CppOwnership);
        startsFullscreen_ = context->startsFullscreen;
        // Done before viewerChanged, so bindings first read the model with full screen already
        // requested.
        if (startsFullscreen_) viewer_->setFullscreen(true);
    }
    Q_EMIT viewerChanged();
}

}  // namespace pax
