#pragma once

// Settings > Agents: the five agent clients and their setup texts, and the
// pane's model (selected client, the copied tag, switch enablement and the
// texts it shows). The view binds to it; every decision is here.

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <string>

namespace pax {

class AgentAccess;
class LibraryStore;
class PanelPresenter;

enum class AgentClient { codex, claude, cursor, gemini, vscode };

namespace AgentClients {

inline constexpr std::array<AgentClient, 5> all = {
    AgentClient::codex, AgentClient::claude, AgentClient::cursor, AgentClient::gemini, AgentClient::vscode};
std::string displayName(AgentClient client);
std::string description(AgentClient client);
std::string followUp(AgentClient client);
std::string documentation(AgentClient client);
// The shell command that registers paxellon-mcp with the client.
std::string setupCommand(AgentClient client, const std::string& executable,
                         const std::string& connectionPath);
// The generic MCP configuration: sorted keys, "/" unescaped, two-space indent, " : ".
std::string mcpConfiguration(const std::string& executable, const std::string& connectionPath);

}  // namespace AgentClients

// One shell word whatever the text holds: single quotes, an inner quote as '\''.
std::string shellQuoted(const std::string& text);

// What the pane shows and does. The application's settings window makes it in
// QML and hands it the library store; tests make it over a service of their own.
class AgentSettingsPaneModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QObject* library READ libraryObject WRITE setLibraryObject NOTIFY libraryChanged)
    Q_PROPERTY(QStringList clientNames READ clientNames CONSTANT)
    Q_PROPERTY(
        int selectedClient READ selectedClientIndex WRITE setSelectedClientIndex NOTIFY selectedClientChanged)
    Q_PROPERTY(QString clientDescription READ clientDescription NOTIFY selectedClientChanged)
    Q_PROPERTY(QString clientFollowUp READ clientFollowUp NOTIFY selectedClientChanged)
    Q_PROPERTY(QString documentationAddress READ documentationAddress NOTIFY selectedClientChanged)
    Q_PROPERTY(QString copied READ copied NOTIFY copiedChanged)
    Q_PROPERTY(bool browsingEnabled READ browsingEnabled NOTIFY serviceChanged)
    Q_PROPERTY(bool allowCollections READ allowCollections WRITE setAllowCollections NOTIFY serviceChanged)
    Q_PROPERTY(bool allowExports READ allowExports WRITE setAllowExports NOTIFY serviceChanged)
    Q_PROPERTY(QString status READ status NOTIFY serviceChanged)
    Q_PROPERTY(QString lastActivity READ lastActivity NOTIFY serviceChanged)
    Q_PROPERTY(QString exportFolderName READ exportFolderName NOTIFY serviceChanged)
    Q_PROPERTY(QString exportStatusMessage READ exportStatusMessage NOTIFY serviceChanged)
    Q_PROPERTY(bool collectionsSwitchEnabled READ collectionsSwitchEnabled NOTIFY serviceChanged)
    Q_PROPERTY(bool exportsSwitchEnabled READ exportsSwitchEnabled NOTIFY serviceChanged)
    Q_PROPERTY(QString folderButtonTitle READ folderButtonTitle NOTIFY serviceChanged)
    Q_PROPERTY(bool hasClientSetup READ hasClientSetup NOTIFY serviceChanged)
    Q_PROPERTY(QString setupCommand READ setupCommand NOTIFY setupChanged)
    Q_PROPERTY(QString copyCommandTitle READ copyCommandTitle NOTIFY copiedChanged)
    Q_PROPERTY(QString copyConfigurationTitle READ copyConfigurationTitle NOTIFY copiedChanged)

public:
    // Without a library it shows a service that is off and does nothing.
    explicit AgentSettingsPaneModel(QObject* parent = nullptr);
    // `copyText` puts text on the clipboard; empty: the system clipboard.
    AgentSettingsPaneModel(AgentAccess& service, LibraryStore* library, std::function<void(QString)> copyText,
                           QObject* parent = nullptr);

    // The store whose agent service and panel presenter the pane uses.
    QObject* libraryObject() const;
    void setLibraryObject(QObject* library);
    // Where the export folder is chosen; by default the library store's.
    void setPanelPresenter(PanelPresenter* panels) { panels_ = panels; }
    // Opens a documentation address; empty: the desktop's browser.
    void setAddressOpener(std::function<void(QString)> open) { openAddress_ = std::move(open); }

    AgentClient selectedClient() const { return selected_; }
    int selectedClientIndex() const { return static_cast<int>(selected_); }
    void setSelectedClient(AgentClient client);
    void setSelectedClientIndex(int index);
    static QStringList clientNames();
    QString clientDescription() const;
    QString clientFollowUp() const;
    QString documentationAddress() const;
    QString copied() const { return copied_; }

    bool browsingEnabled() const;
    bool allowCollections() const;
    void setAllowCollections(bool allow);
    bool allowExports() const;
    void setAllowExports(bool allow);
    QString status() const;
    QString lastActivity() const;
    QString exportFolderName() const;
    // Empty when there is nothing to report.
    QString exportStatusMessage() const;

    bool collectionsSwitchEnabled() const;
    bool exportsSwitchEnabled() const;
    QString folderButtonTitle() const;
    bool hasClientSetup() const;
    // Empty when the connection setup is unavailable.
    QString setupCommand() const;
    QString mcpConfiguration() const;
    QString copyCommandTitle() const;
    QString copyConfigurationTitle() const;

    Q_INVOKABLE void setBrowsingEnabled(bool enabled);
    Q_INVOKABLE void copyCommand();
    Q_INVOKABLE void copyConfiguration();
    Q_INVOKABLE void openDocumentation();
    // Asks for the export folder; the service keeps what the user chose.
    Q_INVOKABLE void chooseExportFolder();

Q_SIGNALS:
    void libraryChanged();
    void selectedClientChanged();
    void setupChanged();
    void copiedChanged();
    void serviceChanged();

private:
    void setService(AgentAccess* service);
    void watchExportJobs();
    void setCopied(const QString& tag);
    void copy(const QString& text, const QString& tag);

    QPointer<AgentAccess> service_;
    QPointer<QObject> exportJobs_;
    QPointer<LibraryStore> library_;
    PanelPresenter* panels_ = nullptr;
    std::function<void(QString)> copyText_;
    std::function<void(QString)> openAddress_;
    AgentClient selected_ = AgentClient::codex;
    QString copied_;
};

}  // namespace pax
