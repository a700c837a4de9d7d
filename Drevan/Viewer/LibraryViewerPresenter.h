#pragma once

// The library window's viewer layer: while the store presents a viewer, one
// PhotoViewerModel for it, made anew for each opening. Closing the viewer asks
// the window to dismiss it (the window runs the pane's callback and clears
// the store's presented viewer).

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <memory>

Q_MOC_INCLUDE("Viewer/PhotoViewerModel.h")

namespace pax {

class LibraryStore;
class PhotoViewerModel;

class LibraryViewerPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* store READ store WRITE setStore NOTIFY storeChanged)
    // Typed, so that the views' bindings to the viewer are checked.
    Q_PROPERTY(pax::PhotoViewerModel* viewer READ viewer NOTIFY viewerChanged)
    // The opening asked for full screen.
    Q_PROPERTY(bool startsFullscreen READ startsFullscreen NOTIFY viewerChanged)

public:
    explicit LibraryViewerPresenter(QObject* parent = nullptr);
    ~LibraryViewerPresenter() override;

    QObject* store() const;
    void setStore(QObject* store);
    PhotoViewerModel* viewer() const { return viewer_.get(); }
    bool startsFullscreen() const { return startsFullscreen_; }

Q_SIGNALS:
    void storeChanged();
    void viewerChanged();
    // The viewer's own close (its button, Escape).
    void closeRequested();

private:
    void follow();

    QPointer<LibraryStore> store_;
    QMetaObject::Connection connection_;
    QUuid shown_;
    bool startsFullscreen_ = false;
    std::unique_ptr<PhotoViewerModel> viewer_;
};

}  // namespace pax
