#include "Shell/DialogPanelPresenter.h"

#include "Shell/ApplicationTheme.h"
#include "Shell/PortalFileChooser.h"

#include "Platform/Logging.h"

#include <QDBusConnection>

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QFuture>
#include <QGuiApplication>
#include <QPromise>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QUrl>

#include <functional>
#include <vector>

namespace pax {

namespace {

std::string localPath(const QVariant& value) {
    return value.toUrl().toLocalFile().toStdString();
}

// Qt 6.4's own save panel gives a name typed into it as a bare path with no
// scheme; an absolute one is the file the user chose all the same.
std::string savePath(const QVariant& value) {
    const QUrl url = value.toUrl();
    if (url.isLocalFile()) return url.toLocalFile().toStdString();
    if (url.scheme().isEmpty() && QDir::isAbsolutePath(url.path())) return url.path().toStdString();
    return {};
}

// Turns the dialog's accepted or rejected signal into one answer; a dialog
// that goes away unanswered counts as cancelled.
class DialogAnswer final : public QObject {
    Q_OBJECT
public:
    explicit DialogAnswer(QObject* dialog) : QObject(dialog) { promise_.start(); }
    ~DialogAnswer() override { finish(false); }
    QFuture<bool> future() { return promise_.future(); }
public Q_SLOTS:
    void accepted() { finish(true); }
    void rejected() { finish(false); }

private:
    void finish(bool value) {
        if (done_) return;
        done_ = true;
        promise_.addResult(value);
        promise_.finish();
    }
    QPromise<bool> promise_;
    bool done_ = false;
};

// Calls a function on an old-style signal of its parent, one of Qt's dialog
// parts that Qt does not declare to us, until `stop`: a dialog going away
// signals from parts already half gone.
class CallOnSignal final : public QObject {
    Q_OBJECT
public:
    CallOnSignal(std::function<void()> call, QObject* parent) : QObject(parent), call_(std::move(call)) {}
public Q_SLOTS:
    void call() { call_(); }
    void stop() { QObject::disconnect(parent(), nullptr, this, nullptr); }

private:
    std::function<void()> call_;
};

// How the portal finds the window to be modal for: only X11 windows can be
// named plainly.
QString portalWindowIdentifier(QWindow* window) {
    if (!window || QGuiApplication::platformName() != QLatin1String("xcb")) return {};
    return QStringLiteral("x11:") + QString::number(window->winId(), 16);
}

// Qt's folder dialog offers its button only while a row is highlighted, so an
// empty folder could not be chosen at all. Its button names the folder shown
// ("Download Here", "Add"): that folder is offered whenever no row is.
void offerTheFolderShown(QObject* dialog) {
    auto* window = qobject_cast<QQuickWindow*>(dialog->property("parentWindow").value<QWindow*>());
    if (!window) return;
    std::vector<QQuickItem*> items{window->contentItem()->parentItem() ? window->contentItem()->parentItem()
                                                                       : window->contentItem()};
    QObject* list = nullptr;
    while (!items.empty() && !list) {
        QQuickItem* item = items.back();
        items.pop_back();
        if (item->objectName() == QLatin1String("folderDialogListView")) list = item;
        for (QQuickItem* child : item->childItems()) items.push_back(child);
    }
    QObject* shown = list;
    while (shown && !shown->inherits("QQuickFolderDialogImpl")) shown = shown->parent();
    if (!shown) return;
    const auto offer = [shown = QPointer<QObject>(shown)] {
        if (shown && shown->property("selectedFolder").toUrl().isEmpty())
            shown->setProperty("selectedFolder", shown->property("currentFolder"));
    };
    auto* onChange = new CallOnSignal(offer, shown);
    QObject::connect(shown, SIGNAL(selectedFolderChanged(QUrl)), onChange, SLOT(call()));
    QObject::connect(dialog, SIGNAL(accepted()), onChange, SLOT(stop()));
    QObject::connect(dialog, SIGNAL(rejected()), onChange, SLOT(stop()));
    offer();
}

}  // namespace

DialogPanelPresenter::DialogPanelPresenter(QQmlEngine& engine, QObject* parent)
    : QObject(parent),
      engine_(engine),
      portal_(new PortalFileChooser(PortalFileChooser::sessionBusIfAny(), portalCallTimeout_, this)) {}

void DialogPanelPresenter::setPortalBus(const QDBusConnection& bus) {
    delete portal_.data();
    portal_ = new PortalFileChooser(bus, portalCallTimeout_, this);
}

void DialogPanelPresenter::setPortalCallTimeout(std::chrono::milliseconds timeout) {
    portalCallTimeout_ = timeout;
    // A copy: the chooser that holds the bus goes first.
    const QDBusConnection bus = portal_ ? portal_->bus() : PortalFileChooser::sessionBusIfAny();
    setPortalBus(bus);
}

DialogPanelPresenter::~DialogPanelPresenter() {
    if (current_) current_->deleteLater();
}

QObject* DialogPanelPresenter::make(const char* qml) {
    QQmlComponent component(&engine_);
    component.setData(QByteArray("import QtQuick.Dialogs\n") + qml, QUrl());
    QObject* dialog = component.create();
    if (!dialog) {
        qCWarning(lcShell).noquote() << "cannot make a panel:" << component.errorString();
        return nullptr;
    }
    dialog->setProperty("parentWindow", QVariant::fromValue(parentWindow()));
    return dialog;
}

QWindow* DialogPanelPresenter::parentWindow() const {
    QWindow* window = parentWindow_ ? parentWindow_.data() : QGuiApplication::focusWindow();
    if (!window && !QGuiApplication::topLevelWindows().isEmpty())
        window = QGuiApplication::topLevelWindows().first();
    return window;
}

// Qt 6.4's own dialogs leave their title line empty: the title the dialog was
// given is written into it, so the dialog says what it asks for. Their path
// bar is drawn on a fixed white whatever the palette says: it is given the
// theme's surface, so its light names can be read.
void DialogPanelPresenter::showTitle(QObject* dialog) const {
    const QString title = dialog->property("title").toString();
    auto* window = qobject_cast<QQuickWindow*>(dialog->property("parentWindow").value<QWindow*>());
    if (!window) return;
    const QColor surface = themeColours(engine_).surface;
    std::vector<QQuickItem*> items{window->contentItem()->parentItem() ? window->contentItem()->parentItem()
                                                                       : window->contentItem()};
    while (!items.empty()) {
        QQuickItem* item = items.back();
        items.pop_back();
        if (surface.isValid() &&
            QLatin1String(item->metaObject()->className()).contains(QLatin1String("FolderBreadcrumbBar")))
            if (auto* background = item->property("background").value<QQuickItem*>())
                background->setProperty("color", surface);
        if (!title.isEmpty() && item->objectName() == QLatin1String("dialogTitleBarLabel") &&
            item->property("text").toString().isEmpty()) {
            item->setProperty("text", title);
            item->setVisible(true);
        }
        for (QQuickItem* child : item->childItems()) items.push_back(child);
    }
}

QCoro::Task<bool> DialogPanelPresenter::run(QObject* dialog) {
    auto* answer = new DialogAnswer(dialog);
    auto future = answer->future();
    QObject::connect(dialog, SIGNAL(accepted()), answer, SLOT(accepted()));
    QObject::connect(dialog, SIGNAL(rejected()), answer, SLOT(rejected()));
    current_ = dialog;
    QMetaObject::invokeMethod(dialog, "open");
    // A dialog Qt could not build (its own parts missing from the system, no
    // window to show it in) stays closed and would never answer.
    if (!dialog->property("visible").toBool()) {
        qCWarning(lcShell) << "a panel could not be shown; taken as cancelled";
        co_return false;
    }
    showTitle(dialog);
    Q_EMIT dialogOpened();
    const bool accepted = co_await future;
    co_return accepted;
}

QCoro::Task<std::optional<std::string>> DialogPanelPresenter::chooseFolder(FolderRequest request) {
    QPointer<DialogPanelPresenter> self(this);
    if (portal_) {
        PortalFileChooser::Request asked;
        asked.title = request.message;
        asked.acceptLabel = request.prompt;
        asked.directory = true;
        asked.parentWindow = portalWindowIdentifier(parentWindow());
        QFuture<PortalFileChooser::Answer> desktops = portal_->open(asked);
        const PortalFileChooser::Answer answer = co_await desktops;
        // The application may have quit while the desktop's chooser was up.
        if (!self) co_return std::nullopt;
        using Outcome = PortalFileChooser::Answer::Outcome;
        if (answer.outcome == Outcome::cancelled) co_return std::nullopt;
        if (answer.outcome == Outcome::chosen) co_return answer.paths.first().toStdString();
        // No chooser of the desktop's: ours is shown instead.
    }
    QPointer<QObject> dialog = make("FolderDialog {}");
    if (!dialog) co_return std::nullopt;
    dialog->setProperty("title", request.message);
    dialog->setProperty("acceptLabel", request.prompt);
    QObject* const shown = dialog.data();
    connect(
        this, &DialogPanelPresenter::dialogOpened, shown, [shown] { offerTheFolderShown(shown); },
        Qt::SingleShotConnection);
    const bool accepted = co_await run(dialog);
    if (!dialog) co_return std::nullopt;
    std::optional<std::string> chosen;
    if (accepted) chosen = localPath(dialog->property("currentFolder"));
    dialog->deleteLater();
    if (chosen && chosen->empty()) chosen.reset();
    co_return chosen;
}

QCoro::Task<std::optional<std::string>> DialogPanelPresenter::chooseSaveTarget(SaveRequest request) {
    QPointer<QObject> dialog = make("FileDialog { fileMode: FileDialog.SaveFile }");
    if (!dialog) co_return std::nullopt;
    // The name alone would be proposed in the process's working folder,
    // which the panel shows but the user never picked: it starts at home.
    const QDir home = QDir::home();
    dialog->setProperty("currentFolder", QUrl::fromLocalFile(home.absolutePath()));
    dialog->setProperty("selectedFile", QUrl::fromLocalFile(home.absoluteFilePath(request.proposedName)));
    // Qt's own panel says "Open" unless told otherwise.
    dialog->setProperty("acceptLabel", QStringLiteral("Save"));
    const bool accepted = co_await run(dialog);
    if (!dialog) co_return std::nullopt;
    std::optional<std::string> chosen;
    if (accepted) chosen = savePath(dialog->property("selectedFile"));
    dialog->deleteLater();
    if (chosen && chosen->empty()) chosen.reset();
    co_return chosen;
}

QCoro::Task<std::vector<std::string>> DialogPanelPresenter::chooseFilesToOpen(OpenFilesRequest request) {
    QPointer<QObject> dialog =
        make(request.allowsMultipleSelection ? "FileDialog { fileMode: FileDialog.OpenFiles }"
                                             : "FileDialog { fileMode: FileDialog.OpenFile }");
    if (!dialog) co_return {};
    // A file dialog has one line of text above it: the title when there is one.
    dialog->setProperty("title", request.title.isEmpty() ? request.message : request.title);
    dialog->setProperty("acceptLabel", request.prompt);
    dialog->setProperty(
        "nameFilters",
        request.nameFilters.isEmpty()
            ? QStringList{QStringLiteral(
                              "Images (*.jpg *.jpeg *.png *.heic *.heif *.tif *.tiff *.webp *.avif)"),
                          QStringLiteral("All files (*)")}
            : request.nameFilters);
    if (!request.folder.isEmpty()) dialog->setProperty("currentFolder", QUrl::fromLocalFile(request.folder));
    const bool accepted = co_await run(dialog);
    if (!dialog) co_return {};
    std::vector<std::string> chosen;
    if (accepted)
        for (const auto& url : dialog->property("selectedFiles").value<QList<QUrl>>())
            if (url.isLocalFile()) chosen.push_back(url.toLocalFile().toStdString());
    dialog->deleteLater();
    co_return chosen;
}

}  // namespace pax

#include "DialogPanelPresenter.moc"
