/*
 * Builds the texts a user pastes to connect an agent client, and backs the settings pane that
 * shows them. The AgentClients functions only turn a client and two paths into strings. The pane
 * model keeps no copy of the service's settings: its getters ask service_ each time and give off
 * or empty values without one. Signals from the service and its export jobs are folded into
 * serviceChanged and setupChanged, which tell the view to read again. setLibraryObject() finds the
 * service through the library, and the setters pass the user's choices on to it.
 */
#include "Agents/AgentSettingsPane.h"

#include "Agents/AgentAccess.h"
#include "Agents/AgentExportJobs.h"
#include "Store/LibraryStore.h"
#include "Store/PanelPresenter.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QUrl>

#include <nlohmann/json.hpp>

namespace pax {

using nlohmann::json;

namespace {

// JSON text of a string; nlohmann leaves "/" as it is.
std::string quotedJSON(const std::string& text) {
    try {
        return json(text).dump();
    } catch (const json::exception&) {
        return {};
    }
}

// Appends to out and calls itself for nested values. Members sit two spaces deeper than their
// closing bracket: 2 and 0 at depth 0, 4 and 2 at depth 1. The opening bracket gets no indent,
// because the caller has already written the key or the indent before it. For a string that is not
// UTF-8 dump() throws, which mcpConfiguration() catches.
void pretty(const json& value, int depth, std::string& out) {
    const std::string indent(static_cast<std::size_t>(depth + 1) * 2, ' ');
    const std::string closing(static_cast<std::size_t>(depth) * 2, ' ');
    if (value.is_object()) {
        out += "{\n";
        bool first = true;
        for (const auto& [key, member] : value.items()) {  // std::map: sorted keys
            if (!first) out += ",\n";
            first = false;
            out += indent + quotedJSON(key) + " : ";
            pretty(member, depth + 1, out);
        }
        out += "\n" + closing + "}";
    } else if (value.is_array()) {
        out += "[\n";
        for (std::size_t i = 0; i < value.size(); ++i) {
            if (i) out += ",\n";
            out += indent;
            pretty(value[i], depth + 1, out);
        }
        out += "\n" + closing + "]";
    } else {
        out += value.dump();
    }
}

}  // namespace

// Inside single quotes a POSIX shell leaves spaces, $ and backslashes alone, but a single quote
// cannot be escaped there. It therefore closes the string, adds an escaped quote and opens the
// string again: it's becomes 'it'\''s'. Empty text gives '', which is still one argument.
std::string shellQuoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted.push_back(c);
    }
    quoted.push_back('\'');
    return quoted;
}

namespace AgentClients {

// The switch has no default, so a compiler that warns about unhandled enumerators can point here
// when a client is added. The same holds for the other switches over AgentClient below.
std::string displayName(AgentClient client) {
    switch (client) {
        case AgentClient::codex:
            return "Codex";
        case AgentClient::claude:
            return "Claude Code";
        case AgentClient::cursor:
            return "Cursor";
        case AgentClient::gemini:
            return "Gemini CLI";
        case AgentClient::vscode:
            return "VS Code";
    }
    return {};
}

std::string description(AgentClient client) {
    switch (client) {
        case AgentClient::codex:
            return "With the Codex CLI installed, paste this into Terminal to add Paxellon to your user "
                   "configuration.";
        case AgentClient::claude:
            return "With Claude Code installed, paste this into Terminal to add Paxellon for your user "
                   "account across "
                   "projects.";
        case AgentClient::cursor:
            return "With the Cursor CLI installed, paste this into Terminal. Its MCP configuration is shared "
                   "with the "
                   "Cursor editor.";
        case AgentClient::gemini:
            return "With Gemini CLI installed, paste this into Terminal to add Paxellon for your user "
                   "account across "
                   "projects.";
        case AgentClient::vscode:
            return "With VS Code’s code command installed in PATH, paste this into Terminal to add Paxellon "
                   "to your "
                   "user profile for Copilot.";
    }
    return {};
}

std::string followUp(AgentClient client) {
    switch (client) {
        case AgentClient::codex:
            return "Run codex mcp list, then start a new Codex session.";
        case AgentClient::claude:
            return "Start a new Claude Code session and run /mcp to check the connection.";
        case AgentClient::cursor:
            return "Run agent mcp list, or check Paxellon in Cursor’s MCP settings.";
        case AgentClient::gemini:
            return "Run gemini mcp list from a trusted folder, then start a new session.";
        case AgentClient::vscode:
            return "Run MCP: List Servers in VS Code’s Command Palette, then start Paxellon and review its "
                   "trust "
                   "prompt.";
    }
    return {};
}

std::string documentation(AgentClient client) {
    switch (client) {
        case AgentClient::codex:
            return "https://developers.openai.com/codex/mcp";
        case AgentClient::claude:
            return "https://docs.anthropic.com/en/docs/claude-code/mcp";
        case AgentClient::cursor:
            return "https://docs.cursor.com/context/model-context-protocol";
        case AgentClient::gemini:
            return "https://github.com/google-gemini/gemini-cli/blob/main/docs/tools/mcp-server.md";
        case AgentClient::vscode:
            return "https://code.visualstudio.com/docs/copilot/chat/mcp-servers";
    }
    return {};
}

// Paths may contain spaces, so each word is quoted: /A b/x and /c give '/A b/x' '--connection'
// '/c'. The bare -- ends the client's own options, so that --connection goes to the server and is
// not read by the client.
std::string setupCommand(AgentClient client, const std::string& executable,
                         const std::string& connectionPath) {
    const std::string words =
        shellQuoted(executable) + " " + shellQuoted("--connection") + " " + shellQuoted(connectionPath);
    switch (client) {
        case AgentClient::codex:
            return "codex mcp add paxellon -- " + words;
        case AgentClient::claude:
            return "claude mcp add --transport stdio --scope user paxellon -- " + words;
        case AgentClient::cursor:
            return "agent mcp add paxellon -- " + words;
        case AgentClient::gemini:
            // Here the executable stands before the -- and its arguments after it, so the joined
            // words cannot be used.
            return "gemini mcp add --transport stdio --scope user paxellon " + shellQuoted(executable) +
                   " -- " + shellQuoted("--connection") + " " + shellQuoted(connectionPath);
        case AgentClient::vscode: {
            std::string compact;
            try {
                // The text is escaped for JSON first and for the shell after that, so a quote in a
                // path survives both readings. The list of two strings becomes an array, because
                // nlohmann makes an object only from elements that are themselves pairs starting
                // with a string.
                compact = json{
                    {"args", {"--connection", connectionPath}},
                    {"command", executable},
                    {"name", "paxellon"},
                    {"type",
                     "stdio"}}.dump();
            } catch (const json::exception&) {
                compact.clear();
            }
            return "code --add-mcp " + shellQuoted(compact);
        }
    }
    return {};
}

// Gives the same executable and arguments as setupCommand(), but for no particular client. Text
// that cannot be written as JSON yields an empty string, not a partial configuration.
std::string mcpConfiguration(const std::string& executable, const std::string& connectionPath) {
    try {
        const json configuration = {
            {"mcpServers",
             {{"paxellon", {{"args", {"--connection", connectionPath}}, {"command", executable}}}}}};
        json(executable).dump();  // throws on text that is not UTF-8
        json(connectionPath).dump();
        std::string out;
        pretty(configuration, 0, out);
        return out;
    } catch (const json::exception&) {
        return {};
    }
}

}  // namespace AgentClients

AgentSettingsPaneModel::AgentSettingsPaneModel(QObject* parent) : QObject(parent) {}

// A non-empty copyText takes the place of the system clipboard. The service is handed in directly
// here, while the other constructor leaves the model without one until setLibraryObject() supplies
// a library.
AgentSettingsPaneModel::AgentSettingsPaneModel(AgentAccess& service, LibraryStore* library,
                                               std::function<void(QString)> copyText, QObject* parent)
    : QObject(parent), library_(library), copyText_(std::move(copyText)) {
    setService(&service);
}

QObject* AgentSettingsPaneModel::libraryObject() const {
    return library_;
}

// An object that is not a LibraryStore, null included, counts as no library and detaches the
// service. libraryChanged comes last, so its listeners already find the new service in place.
void AgentSettingsPaneModel::setLibraryObject(QObject* object) {
    auto* library = qobject_cast<LibraryStore*>(object);
    if (library == library_) return;
    library_ = library;
    setService(library ? dynamic_cast<AgentAccess*>(library->agentAccess()) : nullptr);
    Q_EMIT libraryChanged();
}

void AgentSettingsPaneModel::setService(AgentAccess* service) {
    // The null signal and slot drop every connection from the old service to this model; otherwise
    // it would go on refreshing the pane after being replaced.
    if (service_) disconnect(service_, nullptr, this, nullptr);
    service_ = service;
    if (service) {
        // The braced list works because all eight signals have the same pointer type. Each one
        // leads to the same full refresh, and watchExportJobs() goes first because the service may
        // have gained its export jobs object since the last signal.
        for (auto signal : {&AgentAccess::enabledChanged, &AgentAccess::allowCollectionsChanged,
                            &AgentAccess::allowExportsChanged, &AgentAccess::exportFolderNameChanged,
                            &AgentAccess::exportFolderErrorChanged, &AgentAccess::exportHistoryErrorChanged,
                            &AgentAccess::statusChanged, &AgentAccess::lastActivityChanged})
            connect(service, signal, this, [this] {
                watchExportJobs();
                Q_EMIT serviceChanged();
                Q_EMIT setupChanged();
            });
    }
    watchExportJobs();
    Q_EMIT serviceChanged();
    Q_EMIT setupChanged();
}

// The export jobs appear once the receipts open; their messages show in the pane.
void AgentSettingsPaneModel::watchExportJobs() {
    QObject* jobs = service_ ? service_->exportJobs() : nullptr;
    // This runs on each watched service signal, so an unchanged object returns early and keeps its
    // connections. A replaced one is disconnected before the new one is connected.
    if (jobs == exportJobs_) return;
    if (exportJobs_) disconnect(exportJobs_, nullptr, this, nullptr);
    exportJobs_ = jobs;
    if (auto* exportJobs = qobject_cast<AgentExportJobs*>(jobs)) {
        connect(exportJobs, &AgentExportJobs::messageChanged, this, &AgentSettingsPaneModel::serviceChanged);
        connect(exportJobs, &AgentExportJobs::storageErrorChanged, this,
                &AgentSettingsPaneModel::serviceChanged);
    }
}

void AgentSettingsPaneModel::setSelectedClient(AgentClient client) {
    if (selected_ == client) return;
    selected_ = client;
    // The copied command was for the previous client, so the button must stop saying that it was
    // copied.
    setCopied(QString());
    Q_EMIT selectedClientChanged();
    Q_EMIT setupChanged();
}

void AgentSettingsPaneModel::setSelectedClientIndex(int index) {
    // The index counts in AgentClients::all, the array clientNames() also walks, so list position
    // and client agree. A value outside it, such as -1 for no selection, is ignored.
    if (index < 0 || index >= static_cast<int>(AgentClients::all.size())) return;
    setSelectedClient(AgentClients::all[static_cast<std::size_t>(index)]);
}

QStringList AgentSettingsPaneModel::clientNames() {
    QStringList names;
    for (const auto client : AgentClients::all)
        names.push_back(QString::fromStdString(AgentClients::displayName(client)));
    return names;
}

QString AgentSettingsPaneModel::clientDescription() const {
    return QString::fromStdString(AgentClients::description(selected_));
}

QString AgentSettingsPaneModel::clientFollowUp() const {
    return QString::fromStdString(AgentClients::followUp(selected_));
}

QString AgentSettingsPaneModel::documentationAddress() const {
    return QString::fromStdString(AgentClients::documentation(selected_));
}

// One tag serves both copy buttons, so copying one text resets the other button's title. The title
// getters compare it with the literals that copyCommand() and copyConfiguration() pass, so the
// spellings must stay equal.
void AgentSettingsPaneModel::setCopied(const QString& tag) {
    if (copied_ == tag) return;
    copied_ = tag;
    Q_EMIT copiedChanged();
}

bool AgentSettingsPaneModel::browsingEnabled() const {
    return service_ && service_->enabled();
}

bool AgentSettingsPaneModel::allowCollections() const {
    return service_ && service_->allowCollections();
}

void AgentSettingsPaneModel::setAllowCollections(bool allow) {
    if (service_) service_->setAllowCollections(allow);
}

bool AgentSettingsPaneModel::allowExports() const {
    return service_ && service_->allowExports();
}

void AgentSettingsPaneModel::setAllowExports(bool allow) {
    if (service_) service_->setAllowExports(allow);
}

QString AgentSettingsPaneModel::status() const {
    return service_ ? service_->status() : QStringLiteral("Off");
}

QString AgentSettingsPaneModel::lastActivity() const {
    return service_ ? service_->lastActivity() : QString();
}

QString AgentSettingsPaneModel::exportFolderName() const {
    return service_ ? service_->exportFolderName() : QString();
}

QString AgentSettingsPaneModel::exportStatusMessage() const {
    return service_ ? service_->exportStatusMessage().value_or(QString()) : QString();
}

bool AgentSettingsPaneModel::collectionsSwitchEnabled() const {
    return service_ && service_->enabled();
}

// Exports need a destination as well as browsing, so this switch stays disabled until a folder has
// been configured.
bool AgentSettingsPaneModel::exportsSwitchEnabled() const {
    return service_ && service_->enabled() && service_->exportDestinationConfigured();
}

QString AgentSettingsPaneModel::folderButtonTitle() const {
    return service_ && service_->exportDestinationConfigured() ? QStringLiteral("Change Export Folder…")
                                                               : QStringLiteral("Choose Export Folder…");
}

bool AgentSettingsPaneModel::hasClientSetup() const {
    return service_ && service_->clientSetup().has_value();
}

QString AgentSettingsPaneModel::setupCommand() const {
    // Built anew on each call from the service's current setup and the selected client, which is
    // why a change of either emits setupChanged. Without a service or a setup the command is
    // empty.
    const auto setup = service_ ? service_->clientSetup() : std::nullopt;
    if (!setup) return {};
    return QString::fromStdString(
        AgentClients::setupCommand(selected_, setup->executable, setup->connectionPath));
}

QString AgentSettingsPaneModel::mcpConfiguration() const {
    const auto setup = service_ ? service_->clientSetup() : std::nullopt;
    if (!setup) return {};
    return QString::fromStdString(AgentClients::mcpConfiguration(setup->executable, setup->connectionPath));
}

QString AgentSettingsPaneModel::copyCommandTitle() const {
    return copied_ == QStringLiteral("command") ? QStringLiteral("Copied command")
                                                : QStringLiteral("Copy command");
}

QString AgentSettingsPaneModel::copyConfigurationTitle() const {
    return copied_ == QStringLiteral("configuration") ? QStringLiteral("Copied MCP configuration")
                                                      : QStringLiteral("Copy MCP configuration");
}

// start() receives both on and off. serviceChanged is emitted whatever came of it, so a switch the
// user has flipped returns to the service's real state if that did not change.
void AgentSettingsPaneModel::setBrowsingEnabled(bool enabled) {
    if (service_) service_->start(enabled, library_);
    Q_EMIT serviceChanged();
}

void AgentSettingsPaneModel::copy(const QString& text, const QString& tag) {
    // The clipboard belongs to QGuiApplication, so it is left alone when the process runs a plain
    // QCoreApplication.
    if (copyText_) {
        copyText_(text);
    } else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QGuiApplication::clipboard()->clear();
        QGuiApplication::clipboard()->setText(text);
    }
    setCopied(tag);
}

void AgentSettingsPaneModel::copyCommand() {
    copy(setupCommand(), QStringLiteral("command"));
}

void AgentSettingsPaneModel::copyConfiguration() {
    copy(mcpConfiguration(), QStringLiteral("configuration"));
}

void AgentSettingsPaneModel::openDocumentation() {
    const QString address = documentationAddress();
    if (openAddress_)
        openAddress_(address);
    else
        QDesktopServices::openUrl(QUrl(address));
}

void AgentSettingsPaneModel::chooseExportFolder() {
    // A presenter set on the model wins over the library's own.
    PanelPresenter* panels = panels_ ? panels_ : (library_ ? library_->panelPresenter() : nullptr);
    if (!service_ || !panels) return;
    PanelPresenter::FolderRequest request;
    request.prompt = QStringLiteral("Use for Exports");
    request.message = QStringLiteral(
        "Agents can save requested originals and preview JPEGs here when exports are enabled. Existing files "
        "will not be overwritten.");
    // The panel may outlive the pane; the service is looked up again after it.
    [](QPointer<AgentSettingsPaneModel> self, PanelPresenter* panels,
       PanelPresenter::FolderRequest request) -> QCoro::Task<> {
        // The lambda captures nothing and takes everything as parameters, because parameters are
        // moved into the coroutine frame. Captures would live in the lambda object, which is
        // destroyed when this statement ends, while the panel may still be open.
        const auto chosen = co_await panels->chooseFolder(std::move(request));
        // A dismissed panel or an empty choice leaves the present export folder as it was.
        if (!self || !chosen || chosen->empty() || !self->service_) co_return;
        self->service_->chooseExportFolder(*chosen);
    }(this, panels, std::move(request));
}

}  // namespace pax
