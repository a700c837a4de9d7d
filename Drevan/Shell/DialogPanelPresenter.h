#pragma once

// The store's open and save panels as Qt Quick dialogs over a parent window
// (the main window, else the window in front), drawn in the application's
// theme and titled with what they ask for. Folders are chosen in the
// desktop's own chooser (its portal) where the session bus offers one.

#include "Store/PanelPresenter.h"

#include <QObject>
#include <QPointer>
#include <QWindow>

#include <chrono>

class QDBusConnection;
class QQmlEngine;

namespace pax {

class PortalFileChooser;

class DialogPanelPresenter final : public QObject, public PanelPresenter {
    Q_OBJECT

public:
    explicit DialogPanelPresenter(QQmlEngine& engine, QObject* parent = nullptr);
    ~DialogPanelPresenter() override;

    void setParentWindow(QWindow* window) { parentWindow_ = window; }
    // Where the desktop's file chooser is asked for (the session bus when the
    // environment names one), and how long each of its calls may take; set
    // before asking (a request under way ends as if no portal answered).
    void setPortalBus(const QDBusConnection& bus);
    void setPortalCallTimeout(std::chrono::milliseconds timeout);
    // The dialog on screen, for tests that answer it.
    QObject* currentDialog() const { return current_; }

    QCoro::Task<std::optional<std::string>> chooseFolder(FolderRequest request) override;
    QCoro::Task<std::optional<std::string>> chooseSaveTarget(SaveRequest request) override;
    QCoro::Task<std::vector<std::string>> chooseFilesToOpen(OpenFilesRequest request) override;

Q_SIGNALS:
    void dialogOpened();

private:
    // The dialog's answer: whether it was accepted, then reads from it.
    QCoro::Task<bool> run(QObject* dialog);
    QObject* make(const char* qml);
    void showTitle(QObject* dialog) const;

    QWindow* parentWindow() const;

    QQmlEngine& engine_;
    QPointer<QWindow> parentWindow_;
    QPointer<QObject> current_;
    std::chrono::milliseconds portalCallTimeout_{std::chrono::seconds(10)};
    // A child: deleting the presenter ends its requests.
    QPointer<PortalFileChooser> portal_;
};

}  // namespace pax
