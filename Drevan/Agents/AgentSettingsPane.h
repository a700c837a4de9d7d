#pragma once

// Settings > Agents: the five agent clients and their setup texts, and the
// pane's model (selected client, the copied tag, switch enablement and the
// texts it shows). The view binds to it; every decision is here.

#include <QObject>
#include <QPointer>
#include <QString>

#include <array>
#include <functional>
#include <string>

namespace pax {

class AgentAccess;
class LibraryStore;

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

class AgentSettingsPaneModel final : public QObject {
    Q_OBJECT
    Q_PROPERTY(
        int selectedClient READ selectedClientIndex WRITE setSelectedClientIndex NOTIFY selectedClientChanged)
    Q_PROPERTY(QString copied READ copied NOTIFY copiedChanged)
    Q_PROPERTY(bool collectionsSwitchEnabled READ collectionsSwitchEnabled NOTIFY serviceChanged)
    Q_PROPERTY(bool exportsSwitchEnabled READ exportsSwitchEnabled NOTIFY serviceChanged)
    Q_PROPERTY(QString folderButtonTitle READ folderButtonTitle NOTIFY serviceChanged)
    Q_PROPERTY(QString setupCommand READ setupCommand NOTIFY selectedClientChanged)
    Q_PROPERTY(QString copyCommandTitle READ copyCommandTitle NOTIFY copiedChanged)
    Q_PROPERTY(QString copyConfigurationTitle READ copyConfigurationTitle NOTIFY copiedChanged)

public:
    // `copyText` puts text on the clipboard (the view's; tests record it).
    AgentSettingsPaneModel(AgentAccess& service, LibraryStore* library, std::function<void(QString)> copyText,
                           QObject* parent = nullptr);

    AgentClient selectedClient() const { return selected_; }
    int selectedClientIndex() const { return static_cast<int>(selected_); }
    void setSelectedClient(AgentClient client);
    void setSelectedClientIndex(int index);
    QString copied() const { return copied_; }

    bool collectionsSwitchEnabled() const;
    bool exportsSwitchEnabled() const;
    QString folderButtonTitle() const;
    // Empty when the connection setup is unavailable.
    QString setupCommand() const;
    QString mcpConfiguration() const;
    QString copyCommandTitle() const;
    QString copyConfigurationTitle() const;

    Q_INVOKABLE void setBrowsingEnabled(bool enabled);
    Q_INVOKABLE void copyCommand();
    Q_INVOKABLE void copyConfiguration();

Q_SIGNALS:
    void selectedClientChanged();
    void copiedChanged();
    void serviceChanged();

private:
    void setCopied(const QString& tag);

    QPointer<AgentAccess> service_;
    LibraryStore* library_;
    std::function<void(QString)> copyText_;
    AgentClient selected_ = AgentClient::codex;
    QString copied_;
};

}  // namespace pax
