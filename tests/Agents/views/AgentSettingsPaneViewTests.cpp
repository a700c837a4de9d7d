// Settings > Agents through its view: the switches follow the service, the
// export folder comes from the panel presenter, the setup texts reach the
// clipboard, and a failed start leaves the switch off.

#include "Agents/AgentAccess.h"
#include "Agents/AgentSettingsPane.h"
#include "Platform/UserDefaults.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"
#include "Store/PanelPresenter.h"
#include "support/Eventually.h"
#include "support/TestSupport.h"
#include "support/ViewHarness.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QQuickItem>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <fstream>

// Refers to the statically linked QML plugins so that the linker keeps them and the import in
// load() can be resolved. The macro has to stand outside any namespace.
Q_IMPORT_QML_PLUGIN(Paxellon_ShellPlugin)
Q_IMPORT_QML_PLUGIN(Paxellon_AgentsPlugin)

using namespace pax;
using namespace pax::testing;

namespace {

// Answers every folder request with the folder the test set, and keeps the requests.
class ChosenFolder final : public PanelPresenter {
public:
    // The request is recorded before the answer is given, so a test can check its prompt even when
    // the choice is cancelled.
    QCoro::Task<std::optional<std::string>> chooseFolder(FolderRequest request) override {
        requests.push_back(request);
        std::optional<std::string> answer = folder;
        co_return answer;
    }
    // The other two panels answer as if the user had chosen nothing.
    QCoro::Task<std::optional<std::string>> chooseSaveTarget(SaveRequest) override { co_return std::nullopt; }
    QCoro::Task<std::vector<std::string>> chooseFilesToOpen(OpenFilesRequest) override {
        co_return std::vector<std::string>{};
    }
    // Empty means that the user cancelled the panel.
    std::optional<std::string> folder;
    std::vector<FolderRequest> requests;
};

// The suite name includes the scratch folder's name, which keeps the saved settings of different
// folders apart. The fixed executable path lets the tests compare the setup texts literally.
AgentAccess::Options paneOptions(const std::filesystem::path& folder) {
    AgentAccess::Options options;
    options.honourTestHost = false;
    options.baseFolder = folder / "group";
    options.defaultsSuite = "agents-pane-view-" + folder.filename().string();
    options.receiptsFile = folder / "data" / "AgentExportReceipts.sqlite";
    options.executable = "/opt/Paxellon/paxellon-mcp";
    return options;
}

// The tests click named items in the real pane, then compare what it shows with the state of the
// service behind it. The store makes that service through the factory in its services, and
// service() gives access to the same object. Loading the pane is a separate step from SetUp, so
// that a test can first prepare the disk the pane will find.
class AgentPaneView : public ::testing::Test {
protected:
    void SetUp() override {
        runToEnd(store.open());
        ASSERT_NE(store.db(), nullptr);
        // The presenter is in place before a pane exists, so every folder request made in a test
        // is answered by panels.
        store.setPanelPresenter(&panels);
    }
    // The pane over the store's own agent service, as the settings window makes it.
    void load() {
        // The QML text refers to libraryStore by name, so the object has to be set before that
        // text is loaded.
        view.setContextObject(QStringLiteral("libraryStore"), &store);
        view.load(
            QStringLiteral("import QtQuick\nimport Paxellon.Agents\n"
                           "AgentSettingsPane { model: AgentSettingsPaneModel { library: libraryStore } }"),
            680, 1400);
        settle();
        // The model is created by the QML text, so the fixture only borrows the pointer, and it is
        // valid only while the view keeps that root object.
        pane = view.root()->property("model").value<AgentSettingsPaneModel*>();
        ASSERT_NE(pane, nullptr);
        // Addresses are collected instead of being opened, so a click on the documentation button
        // starts no browser.
        pane->setAddressOpener([this](QString address) { opened.push_back(address); });
    }
    // Drawing a frame can cause further changes, which need another turn of the event loop. Each
    // round therefore handles events and then draws, three times over.
    void settle() {
        for (int round = 0; round < 3; ++round) {
            ViewHarness::settle();
            view.grab();
        }
    }
    // Settling after the click lets the bindings catch up before the next expectation reads the
    // view.
    void click(const char* name) {
        view.click(QString::fromLatin1(name));
        settle();
    }
    bool checked(const char* name) { return view.property(QString::fromLatin1(name), "checked").toBool(); }
    QString text(const char* name) { return view.text(QString::fromLatin1(name)); }
    // The cast holds because the factory below makes an AgentAccess. The result is dereferenced
    // unchecked, so the store must already have its service.
    AgentAccess& service() { return *dynamic_cast<AgentAccess*>(store.agentAccess()); }

    std::filesystem::path folder = makeScratchFolder("paxellon-agent-pane-");
    AppSettings settings{UserDefaults::standard()};
    // The factory keeps a pointer to the fixture and reads folder when it is called, so folder
    // must be declared above the store. The services are moved into the store right after this,
    // and the member is not meant to be used again.
    store::Services services = [this] {
        store::Services made;
        made.makeAgentService = [this] { return std::make_unique<AgentAccess>(paneOptions(folder)); };
        return made;
    }();
    LibraryStore store{settings, std::move(services), LibraryStore::Options{true}};
    ChosenFolder panels;
    ViewHarness view;
    AgentSettingsPaneModel* pane = nullptr;
    std::vector<QString> opened;
};

// The two permission switches depend on access and stay disabled without it. The folder and the
// setup command don't, so a user can prepare both first.
TEST_F(AgentPaneView, WithAccessOffOnlyTheFolderButtonAndTheSetupTextsWork) {
    load();
    EXPECT_FALSE(checked("allowBrowsing"));
    EXPECT_FALSE(view.enabled(QStringLiteral("allowCollections")));
    EXPECT_FALSE(view.enabled(QStringLiteral("allowExports")));
    EXPECT_EQ(text("connectionStatus"), QStringLiteral("Off"));
    EXPECT_EQ(text("recentActivity"), QStringLiteral("No agent activity this session"));
    EXPECT_TRUE(view.enabled(QStringLiteral("chooseExportFolder")));
    EXPECT_EQ(text("chooseExportFolder"), QStringLiteral("Choose Export Folder…"));
    EXPECT_TRUE(view.visible(QStringLiteral("setupCommand")));
    EXPECT_FALSE(view.visible(QStringLiteral("setupUnavailable")));
    // The service names its connection file even while access is off, which is why the full
    // command can be shown already.
    const QString connection = QString::fromStdString(service().connectionFileURL()->string());
    // Each argument is quoted by itself, so a path with spaces stays one argument in the shell.
    EXPECT_EQ(text("setupCommand"), QStringLiteral("codex mcp add paxellon -- '/opt/Paxellon/paxellon-mcp' "
                                                   "'--connection' '") +
                                        connection + QStringLiteral("'"));
    EXPECT_TRUE(view.property(QStringLiteral("agentClient-0"), "checked").toBool());
}

TEST_F(AgentPaneView, TheChosenFolderEnablesExportsOnceAccessIsOn) {
    load();
    const auto exports = folder / "exports";
    std::filesystem::create_directories(exports);
    // The first request is answered as cancelled: the panel must have been asked once, and neither
    // the label nor the service may change.
    panels.folder.reset();
    click("chooseExportFolder");
    ASSERT_EQ(panels.requests.size(), 1u);
    EXPECT_EQ(panels.requests[0].prompt, QStringLiteral("Use for Exports"));
    EXPECT_EQ(text("chooseExportFolder"), QStringLiteral("Choose Export Folder…"))
        << "cancelled: nothing changes";
    EXPECT_FALSE(service().exportDestinationConfigured());

    click("allowBrowsing");
    EXPECT_TRUE(service().enabled());
    EXPECT_TRUE(checked("allowBrowsing"));
    EXPECT_EQ(text("connectionStatus"), QStringLiteral("Ready · this computer only"));
    EXPECT_TRUE(view.enabled(QStringLiteral("allowCollections")));
    // Access alone enables the collections switch, but exports also need a folder.
    EXPECT_FALSE(view.enabled(QStringLiteral("allowExports"))) << "no folder yet";

    panels.folder = exports.string();
    click("chooseExportFolder");
    // The choice reaches the service asynchronously, so the test waits for the service first and
    // only then reads the labels.
    EXPECT_TRUE(eventually([&] { return service().exportDestinationConfigured(); }));
    settle();
    EXPECT_EQ(text("chooseExportFolder"), QStringLiteral("Change Export Folder…"));
    EXPECT_EQ(text("exportFolder"), QString::fromStdString(exports.string()));
    EXPECT_FALSE(service().allowExports()) << "choosing a folder grants nothing";
    // A click on a disabled switch would do nothing, so the test stops here if the folder did not
    // enable it.
    ASSERT_TRUE(view.enabled(QStringLiteral("allowExports")));
    click("allowExports");
    EXPECT_TRUE(service().allowExports());
    click("allowCollections");
    EXPECT_TRUE(service().allowCollections());

    // Turning access off disables the exports switch again, although the folder is chosen and the
    // permission was given.
    click("allowBrowsing");
    EXPECT_FALSE(service().enabled());
    EXPECT_EQ(text("connectionStatus"), QStringLiteral("Off"));
    EXPECT_FALSE(view.enabled(QStringLiteral("allowExports")));
}

TEST_F(AgentPaneView, CopiesGoToTheClipboardAndAnotherClientResetsTheCopiedLabel) {
    load();
    // The clipboard is shared by the whole process; clearing it keeps text from an earlier test
    // from passing for this copy.
    QGuiApplication::clipboard()->clear();
    click("copyCommand");
    EXPECT_EQ(QGuiApplication::clipboard()->text(), text("setupCommand"));
    EXPECT_EQ(text("copyCommand"), QStringLiteral("Copied command"));

    // Choosing another client replaces the command, so "Copied command" would no longer be true of
    // the text shown, and the label goes back. The clients exclude each other: the first one is no
    // longer checked.
    click("agentClient-3");
    EXPECT_TRUE(text("setupCommand").startsWith(QStringLiteral("gemini mcp add --transport stdio")));
    EXPECT_EQ(text("clientDescription"),
              QStringLiteral("With Gemini CLI installed, paste this into Terminal to "
                             "add Paxellon for your user account across projects."));
    EXPECT_EQ(text("clientFollowUp"),
              QStringLiteral("Run gemini mcp list from a trusted folder, then start a new session."));
    EXPECT_EQ(text("copyCommand"), QStringLiteral("Copy command"));
    EXPECT_FALSE(view.property(QStringLiteral("agentClient-0"), "checked").toBool());

    click("copyConfiguration");
    EXPECT_EQ(text("copyConfiguration"), QStringLiteral("Copied MCP configuration"));
    // The copied text is parsed rather than compared, so its spacing and key order don't matter.
    const auto configuration = nlohmann::json::parse(QGuiApplication::clipboard()->text().toStdString());
    EXPECT_EQ(configuration.at("mcpServers").at("paxellon").at("command"), "/opt/Paxellon/paxellon-mcp");
    // Only the latest copy is marked as copied, because it has replaced the earlier one on the
    // clipboard.
    click("copyCommand");
    EXPECT_EQ(text("copyConfiguration"), QStringLiteral("Copy MCP configuration"));
    EXPECT_EQ(text("copyCommand"), QStringLiteral("Copied command"));

    click("setupDocumentation");
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], QString::fromStdString(AgentClients::documentation(AgentClient::gemini)));
}

TEST_F(AgentPaneView, AStartThatFailsLeavesTheSwitchOff) {
    // A file where the connection folder belongs: neither the folder nor the setup can be made.
    std::ofstream(folder / "group") << "in the way";
    // The pane is loaded after the blocking file is written, so it meets the obstacle from the
    // start and shows the unavailable text in place of the command.
    load();
    EXPECT_TRUE(view.visible(QStringLiteral("setupUnavailable")));
    EXPECT_FALSE(view.visible(QStringLiteral("setupCommand")));
    // The click asks for access, but the switch follows the service: when the start fails it reads
    // off again, and the status gives the failure instead of a plain "Off".
    click("allowBrowsing");
    EXPECT_FALSE(service().enabled());
    EXPECT_FALSE(checked("allowBrowsing"));
    EXPECT_EQ(text("connectionStatus"), QStringLiteral("Unable to start agent access"));
    EXPECT_FALSE(view.enabled(QStringLiteral("allowCollections")));
}

}  // namespace
