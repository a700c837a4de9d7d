#include "Shell/DialogPanelPresenter.h"
#include "support/Eventually.h"
#include "support/HandledSoFar.h"
#include "support/FakeDesktopPortal.h"
#include "support/FakeFileManager.h"
#include "support/TestSupport.h"
#include "support/ViewHarness.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;
using pax::DialogPanelPresenter;
using pax::PanelPresenter;
using pax::testing::ViewHarness;

// Qt's QML modules as the system has them, less Qt's folder list, which Qt's
// own dialogs are drawn with: a desktop that lacks that one package.
fs::path modulesWithoutFolderList(const fs::path& folder) {
    const fs::path system = QLibraryInfo::path(QLibraryInfo::QmlImportsPath).toStdString();
    for (const auto& entry : fs::directory_iterator(system))
        if (entry.path().filename() != "Qt")
            fs::create_directory_symlink(entry.path(), folder / entry.path().filename());
    for (const auto& entry : fs::directory_iterator(system / "Qt")) {
        if (entry.path().filename() == "labs") continue;
        fs::create_directories(folder / "Qt");
        fs::create_directory_symlink(entry.path(), folder / "Qt" / entry.path().filename());
    }
    for (const auto& entry : fs::directory_iterator(system / "Qt/labs")) {
        if (entry.path().filename() == "folderlistmodel") continue;
        fs::create_directories(folder / "Qt/labs");
        fs::create_directory_symlink(entry.path(), folder / "Qt/labs" / entry.path().filename());
    }
    return folder;
}

using Ask = std::function<QCoro::Task<bool>(DialogPanelPresenter&)>;

struct Panel {
    const char* what;
    Ask ask;
    // Qt 6.4 itself crashes opening a dialog for files to open whose parts
    // are missing; only the installed package keeps that one working.
    bool survivesMissingParts = true;
};

// Each panel, reduced to whether it answered with something chosen.
const Panel panels[] = {
    {"folder",
     [](DialogPanelPresenter& presenter) -> QCoro::Task<bool> {
         co_return (
             co_await presenter.chooseFolder({QStringLiteral("Add"), QStringLiteral("Choose a folder")}))
             .has_value();
     }},
    {"save",
     [](DialogPanelPresenter& presenter) -> QCoro::Task<bool> {
         co_return (co_await presenter.chooseSaveTarget({QStringLiteral("Trip.zip")})).has_value();
     }},
    {"open",
     [](DialogPanelPresenter& presenter) -> QCoro::Task<bool> {
         PanelPresenter::OpenFilesRequest request;
         request.prompt = QStringLiteral("Open");
         co_return !(co_await presenter.chooseFilesToOpen(request)).empty();
     },
     false},
};

// A barrier on the portal: what it sent before its answer to a ping (the
// answer to a call, a request's response) has reached this process, and the
// main thread has handled it.
bool portalSaidSoFar(const QDBusConnection& bus) {
    const auto ping = QDBusConnection(bus).call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.DBus.Peer"), QStringLiteral("Ping")));
    if (ping.type() != QDBusMessage::ReplyMessage) {
        ADD_FAILURE() << "the portal did not answer a ping: " << ping.errorMessage().toStdString();
        return false;
    }
    return pax::testing::handledSoFar();
}

}  // namespace

// A panel Qt cannot build (here its own dialogs' parts are missing) is never
// shown and never answered by Qt: the ask must end as a cancel, or the flow
// that asked (adding a folder, an export) waits for ever and its button stays
// dead. One Qt can show waits for the user.
TEST(DialogPanelPresenterTest, APanelThatCannotBeShownAnswersAsCancelledOneShownWaitsForTheUser) {
    const auto scratch = pax::testing::makeScratchFolder("paxellon-panels-");
    for (const bool folderListMissing : {true, false}) {
        for (const auto& [what, ask, survivesMissingParts] : panels) {
            if (folderListMissing && !survivesMissingParts) continue;
            SCOPED_TRACE(std::string(what) + (folderListMissing ? ", Qt's folder list missing" : ""));
            ViewHarness view;
            view.load(QStringLiteral("import QtQuick\nItem { width: 800; height: 600 }"));
            if (folderListMissing) {
                const auto folder = scratch / what;
                fs::create_directories(folder);
                auto paths = view.engine().importPathList();
                paths.replaceInStrings(QLibraryInfo::path(QLibraryInfo::QmlImportsPath),
                                       QString::fromStdString(modulesWithoutFolderList(folder).string()));
                view.engine().setImportPathList(paths);
            }
            DialogPanelPresenter presenter(view.engine());
            presenter.setParentWindow(view.window());
            // No session bus: Qt's dialog is the only one.
            presenter.setPortalBus(QDBusConnection(QString()));
            std::optional<bool> answer;
            ask(presenter).then([&](bool chosen) { answer = chosen; });

            if (folderListMissing) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
                EXPECT_EQ(answer, std::optional<bool>(false));
                continue;
            }
            ASSERT_NE(presenter.currentDialog(), nullptr);
            EXPECT_TRUE(presenter.currentDialog()->property("visible").toBool());
            ASSERT_TRUE(pax::testing::handledSoFar());
            EXPECT_FALSE(answer.has_value()) << "answered before the user did";
            QMetaObject::invokeMethod(presenter.currentDialog(), "reject");
            EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
            EXPECT_EQ(answer, std::optional<bool>(false));
        }
    }
}

namespace {

using pax::testing::FakeDesktopPortal;
using Folder = std::optional<std::string>;

// The first visible item under `root` (itself included) that matches.
QQuickItem* findInItem(QQuickItem* root, const std::function<bool(QQuickItem*)>& match) {
    std::vector<QQuickItem*> items{root};
    while (!items.empty()) {
        QQuickItem* item = items.back();
        items.pop_back();
        if (item->isVisible() && match(item)) return item;
        for (QQuickItem* child : item->childItems()) items.push_back(child);
    }
    return nullptr;
}

// The first visible item of the window's scene (its popups included) that matches.
QQuickItem* findIn(QQuickWindow& window, const std::function<bool(QQuickItem*)>& match) {
    QQuickItem* root = window.contentItem();
    return findInItem(root->parentItem() ? root->parentItem() : root, match);
}

QPoint centreOf(QQuickItem* item) {
    return item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
}

// The text of the Qt dialog's title line, empty while none is shown.
QString shownTitle(QQuickWindow& window) {
    const QQuickItem* label = findIn(
        window, [](QQuickItem* item) { return item->objectName() == QLatin1String("dialogTitleBarLabel"); });
    return label ? label->property("text").toString() : QString();
}

const PanelPresenter::FolderRequest addRequest{QStringLiteral("Add"),
                                               QStringLiteral("Choose a drive or folder to index.")};

FakeDesktopPortal::Options portalOptions(const char* mode, int version = 4, bool hold = false) {
    FakeDesktopPortal::Options options;
    options.mode = QString::fromLatin1(mode);
    options.uris = {QStringLiteral("file:///media/card/DCIM%20100")};
    options.version = version;
    options.hold = hold;
    return options;
}

}  // namespace

// Where the desktop's portal answers, the folder comes from its chooser,
// asked as a modal folder chooser with the request's title and button, and no
// dialog of Qt's is made; the portal's cancel is a cancel. Faults caught: the
// portal passed over, asked for files, or its answer lost or misread.
TEST(DialogPanelPresenterTest, TheDesktopsPortalChoosesTheFolderWhereItAnswers) {
    pax::testing::PrivateSessionBus bus(false);
    ViewHarness view;
    view.load(QStringLiteral("import QtQuick\nItem { width: 800; height: 600 }"));
    DialogPanelPresenter presenter(view.engine());
    presenter.setParentWindow(view.window());
    presenter.setPortalBus(bus.client());
    struct Case {
        const char* mode;
        Folder answer;
    };
    for (const auto& [mode, expected] :
         {Case{"choose", std::string("/media/card/DCIM 100")}, Case{"cancel", {}}}) {
        SCOPED_TRACE(mode);
        FakeDesktopPortal portal(bus.address(), portalOptions(mode));
        std::optional<Folder> answer;
        presenter.chooseFolder(addRequest).then([&](Folder chosen) { answer = chosen; });
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 30000));
        EXPECT_EQ(*answer, expected);
        EXPECT_EQ(presenter.currentDialog(), nullptr) << "Qt's dialog shown beside the desktop's";
        const auto calls = portal.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].value("title").toString(), addRequest.message);
        const auto options = calls[0].value("options").toObject();
        EXPECT_EQ(options.value("accept_label").toString(), QStringLiteral("Add"));
        EXPECT_TRUE(options.value("directory").toBool());
        EXPECT_TRUE(options.value("modal").toBool());
        EXPECT_FALSE(options.value("multiple").toBool());
    }
}

// Without a chooser of the desktop's (no portal on the bus, one too old to
// choose folders, one that fails, one that never answers, one that leaves the
// bus while its chooser is up) the themed Qt dialog opens, titled with the
// request; the window's events go on while a silent portal is waited for.
// Faults caught: a window frozen by a blocking call, a choice that never comes
// (the Add button dead), no fallback.
TEST(DialogPanelPresenterTest, WithoutTheDesktopsChooserTheThemedDialogOpensAndTheWindowNeverWaits) {
    struct Case {
        const char* what;
        std::optional<FakeDesktopPortal::Options> portal;
        bool portalLeaves = false;
        std::size_t openCalls = 0;
    };
    const Case cases[] = {
        {"no portal", std::nullopt},
        {"a portal too old for folders", portalOptions("choose", 2)},
        {"a failing portal", portalOptions("fail"), false, 1},
        {"a silent portal", portalOptions("silent"), false, 1},
        {"a portal that leaves with its chooser up", portalOptions("choose", 4, true), true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pax::testing::PrivateSessionBus bus(false);
        std::optional<FakeDesktopPortal> portal;
        if (c.portal) portal.emplace(bus.address(), *c.portal);
        ViewHarness view;
        view.load(QStringLiteral("import QtQuick\nItem { width: 800; height: 600 }"));
        DialogPanelPresenter presenter(view.engine());
        presenter.setParentWindow(view.window());
        presenter.setPortalBus(bus.client());
        presenter.setPortalCallTimeout(std::chrono::milliseconds(1500));
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] { ++ticks; });
        ticker.start(50);
        std::optional<Folder> answer;
        presenter.chooseFolder(addRequest).then([&](Folder chosen) { answer = chosen; });
        if (c.portalLeaves) {
            ASSERT_TRUE(portal->waitForCalls(1));
            ASSERT_TRUE(portalSaidSoFar(bus.client()));
            EXPECT_EQ(presenter.currentDialog(), nullptr) << "Qt's dialog shown while the desktop's is up";
            portal.reset();
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return presenter.currentDialog() != nullptr; }, 30000));
        if (c.portal && c.portal->mode == QLatin1String("silent")) {
            EXPECT_GE(ticks, 10) << "the window's events stopped while the portal was waited for";
        }
        EXPECT_TRUE(presenter.currentDialog()->property("visible").toBool());
        EXPECT_EQ(shownTitle(*view.window()), addRequest.message);
        EXPECT_FALSE(answer.has_value());
        QMetaObject::invokeMethod(presenter.currentDialog(), "reject");
        EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
        ASSERT_TRUE(answer.has_value());
        EXPECT_EQ(*answer, std::nullopt);
        if (portal) {
            EXPECT_EQ(portal->calls().size(), c.openCalls);
        }
    }
}

// The presenter goes (the application quits) while the desktop's chooser is
// up: the ask ends without a folder, the portal is told to close its chooser,
// and the portal's late answer reaches nothing. Faults caught: a reply or
// signal delivered into a presenter or request that is gone (the crash at
// quit), an ask that never ends, a chooser left open on the desktop.
TEST(DialogPanelPresenterTest, APresenterGoneWhileTheDesktopsChooserIsUpClosesItAndTakesNoLateAnswer) {
    pax::testing::PrivateSessionBus bus(false);
    FakeDesktopPortal portal(bus.address(), portalOptions("choose", 4, true));
    ViewHarness view;
    view.load(QStringLiteral("import QtQuick\nItem { width: 800; height: 600 }"));
    auto presenter = std::make_unique<DialogPanelPresenter>(view.engine());
    presenter->setParentWindow(view.window());
    presenter->setPortalBus(bus.client());
    std::optional<Folder> answer;
    presenter->chooseFolder(addRequest).then([&](Folder chosen) { answer = chosen; });
    ASSERT_TRUE(portal.waitForCalls(1));
    ASSERT_TRUE(portalSaidSoFar(bus.client()));
    EXPECT_FALSE(answer.has_value()) << "answered before the person did";

    presenter.reset();
    ASSERT_TRUE(portal.waitForCalls(1, QStringLiteral("Close")));
    const auto token = portal.calls().front().value("options").toObject().value("handle_token").toString();
    EXPECT_TRUE(portal.calls(QStringLiteral("Close")).front().value("path").toString().endsWith(token));
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, std::nullopt);

    // The chooser answers after all: nobody is left to take it (a request
    // still listening would be called after it was deleted, here).
    portal.answerHeld();
    ASSERT_TRUE(portal.waitForCalls(1, QStringLiteral("Response")));
    ASSERT_TRUE(portalSaidSoFar(bus.client()));
}

// The save panel answers with the file the user accepted, as a user gets
// there in Qt's own panel: the proposed name taken as it stands, in the folder
// the panel shows; or another folder opened and a name typed. Faults caught:
// the name proposed in the process's working folder (the copy written there,
// not where the panel showed), and a typed name lost (Qt gives it without the
// file scheme, which read as no answer: the panel closed and nothing was saved).
TEST(DialogPanelPresenterTest, TheSavePanelAnswersWithTheFileInTheFolderItShows) {
    const auto scratch = pax::testing::makeScratchFolder("paxellon-save-");
    const fs::path home = scratch / "home";
    const fs::path elsewhere = scratch / "Saved Copies";
    fs::create_directories(home);
    fs::create_directories(elsewhere);
    std::ofstream(elsewhere / "Kept copy.jpg") << "an older file";
    const QByteArray homeBefore = qgetenv("HOME");
    qputenv("HOME", QByteArray::fromStdString(home.string()));
    const auto restoreHome = qScopeGuard([&] { qputenv("HOME", homeBefore); });
    struct Case {
        const char* what;
        // The folder opened and the name typed in it; none: the proposal as it stands.
        std::optional<fs::path> folder;
        QString typed;
        fs::path expected;
    };
    const Case cases[] = {
        {"the proposed name", std::nullopt, QString(), home / "IMG_0001.jpg"},
        {"a name typed in another folder", elsewhere, QStringLiteral("Kept copy.jpg"),
         elsewhere / "Kept copy.jpg"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ViewHarness view;
        view.load(QStringLiteral("import QtQuick\nItem { width: 900; height: 700 }"));
        DialogPanelPresenter presenter(view.engine());
        presenter.setParentWindow(view.window());
        presenter.setPortalBus(QDBusConnection(QString()));
        std::optional<Folder> answer;
        presenter.chooseSaveTarget({QStringLiteral("IMG_0001.jpg")}).then([&](Folder chosen) {
            answer = chosen;
        });
        ASSERT_NE(presenter.currentDialog(), nullptr);
        QObject* dialog = presenter.currentDialog();
        EXPECT_EQ(dialog->property("currentFolder").toUrl().toLocalFile().toStdString(), home.string());
        QTest::qWait(200);
        auto* field = findIn(*view.window(), [](QQuickItem* item) {
            return item->objectName() == QLatin1String("fileNameTextField");
        });
        ASSERT_NE(field, nullptr);
        EXPECT_EQ(field->property("text").toString(), QStringLiteral("IMG_0001.jpg"));
        if (c.folder) {
            dialog->setProperty("currentFolder",
                                QUrl::fromLocalFile(QString::fromStdString(c.folder->string())));
            QTest::qWait(200);
            view.clickAt(centreOf(field));
            view.typeText(c.typed);
            view.key(Qt::Key_Return);
            QTest::qWait(200);
        }
        auto* save = findIn(*view.window(), [](QQuickItem* item) {
            return item->inherits("QQuickAbstractButton") &&
                   item->property("text").toString() == QLatin1String("Save");
        });
        ASSERT_NE(save, nullptr);
        view.clickAt(centreOf(save));
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
        EXPECT_EQ(*answer, std::optional<std::string>(c.expected.string()));
    }
}

// Qt's folder dialog answers with the folder the user is in, as its button
// ("Download Here", "Add") says, whatever row is highlighted in it. Faults
// caught: an empty folder answered as nothing or as the row highlighted in the
// folder before (the button did nothing, with no word), and a highlighted
// subfolder answered instead of the folder shown.
TEST(DialogPanelPresenterTest, TheFolderDialogAnswersWithTheFolderItShows) {
    const auto scratch = pax::testing::makeScratchFolder("paxellon-folder-");
    fs::create_directories(scratch / "Downloads");
    fs::create_directories(scratch / "Pictures" / "Trips");
    const PanelPresenter::FolderRequest request{QStringLiteral("Download Here"),
                                                QStringLiteral("Choose where to save the photos")};
    struct Case {
        QString opened;
        QString highlighted;  // a row clicked once inside it; none when empty
    };
    for (const Case& c : {Case{QStringLiteral("Downloads"), QString()},
                          Case{QStringLiteral("Pictures"), QStringLiteral("Trips")}}) {
        SCOPED_TRACE(c.opened.toStdString());
        ViewHarness view;
        view.load(QStringLiteral("import QtQuick\nItem { width: 900; height: 700 }"));
        DialogPanelPresenter presenter(view.engine());
        presenter.setParentWindow(view.window());
        presenter.setPortalBus(QDBusConnection(QString()));
        std::optional<Folder> answer;
        presenter.chooseFolder(request).then([&](Folder chosen) { answer = chosen; });
        ASSERT_NE(presenter.currentDialog(), nullptr);
        // The scratch folder shown, as its place in the path bar shows it:
        // there, each case's folder is a row to open.
        QObject* shown = findIn(*view.window(), [](QQuickItem* item) {
            return item->objectName() == QLatin1String("folderDialogListView");
        });
        while (shown && !shown->inherits("QQuickFolderDialogImpl")) shown = shown->parent();
        ASSERT_NE(shown, nullptr);
        shown->setProperty("currentFolder", QUrl::fromLocalFile(QString::fromStdString(scratch.string())));
        const auto rowNamed = [&](const QString& name) {
            QQuickItem* row = nullptr;
            (void)QTest::qWaitFor(
                [&] {
                    row = findIn(*view.window(), [&](QQuickItem* item) {
                        if (!item->inherits("QQuickFileDialogDelegate") || !item->isVisible()) return false;
                        return findInItem(item, [&](QQuickItem* label) {
                                   return label->property("text").toString() == name;
                               }) != nullptr;
                    });
                    return row != nullptr;
                },
                5000);
            return row;
        };
        QQuickItem* opened = rowNamed(c.opened);
        ASSERT_NE(opened, nullptr);
        view.clickAt(centreOf(opened));
        view.key(Qt::Key_Return);
        if (!c.highlighted.isEmpty()) {
            QQuickItem* row = rowNamed(c.highlighted);
            ASSERT_NE(row, nullptr);
            view.clickAt(centreOf(row));
        }
        ViewHarness::settle();
        view.keep(QStringLiteral("folder-dialog-in-") + c.opened.toLower());
        auto* accept = findIn(*view.window(), [](QQuickItem* item) {
            return item->inherits("QQuickAbstractButton") && item->isVisible() &&
                   item->property("text").toString() == QLatin1String("Download Here");
        });
        ASSERT_NE(accept, nullptr);
        ASSERT_TRUE(accept->isEnabled());
        view.clickAt(centreOf(accept));
        ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
        EXPECT_EQ(*answer, std::optional<std::string>((scratch / c.opened.toStdString()).string()));
    }
}
