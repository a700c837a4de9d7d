#include "Shell/DialogPanelPresenter.h"
#include "support/TestSupport.h"
#include "support/ViewHarness.h"

#include <QLibraryInfo>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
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
            std::optional<bool> answer;
            ask(presenter).then([&](bool chosen) { answer = chosen; });

            if (folderListMissing) {
                EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
                EXPECT_EQ(answer, std::optional<bool>(false));
                continue;
            }
            ASSERT_NE(presenter.currentDialog(), nullptr);
            EXPECT_TRUE(presenter.currentDialog()->property("visible").toBool());
            QTest::qWait(200);
            EXPECT_FALSE(answer.has_value()) << "answered before the user did";
            QMetaObject::invokeMethod(presenter.currentDialog(), "reject");
            EXPECT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 5000));
            EXPECT_EQ(answer, std::optional<bool>(false));
        }
    }
}
