// Client setup: each command pasted into sh reaches the client program as the
// expected arguments, the JSON texts parse to the expected structures, and the
// pane's model follows the service.

#include "AgentsTestSupport.h"

#include "Agents/AgentSettingsPane.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

using namespace pax;
using namespace pax::testing;
using nlohmann::json;

namespace {

// Checks the generated setup texts by using them: commands run through sh against small scripts
// named after the client programs, which print the arguments they received, and JSON goes through
// Python's parser. runInShell returns those arguments with the program's name first, so a test
// compares plain lists instead of quoted text. The last test drives the pane's model over a real
// AgentAccess, with a vector in place of the clipboard, and changes the service directly to see
// the model's answers change.
std::vector<std::string> runInShell(const std::filesystem::path& bin, const std::string& command) {
    QProcess shell;
    auto environment = QProcessEnvironment::systemEnvironment();
    // The script folder comes first so that it hides any installed client of the same name. The
    // old path stays behind it because the scripts call basename.
    environment.insert(QStringLiteral("PATH"), QString::fromStdString(bin.string()) + ":" +
                                                   environment.value(QStringLiteral("PATH")));
    shell.setProcessEnvironment(environment);
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QString::fromStdString(command)});
    EXPECT_TRUE(shell.waitForFinished(10000));
    EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    const QByteArray output = shell.readAllStandardOutput();
    std::vector<std::string> arguments;
    // The scripts end each argument with a NUL, which no argument can contain, so blanks and
    // quotes arrive intact. Output of "codex", NUL, "mcp", NUL splits into "codex", "mcp" and an
    // empty piece, which is dropped; an empty argument would vanish in the same way.
    for (const auto& piece : output.split('\0'))
        if (!piece.isEmpty()) arguments.push_back(piece.toStdString());
    return arguments;
}

json parseWithPython(const std::string& text) {
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"),
                  QStringLiteral("import json,sys; print(json.dumps(json.loads(sys.stdin.read()), "
                                 "sort_keys=True))")});
    python.write(QByteArray::fromStdString(text));
    // The Python code reads to end of input, so without this it would wait until the timeout.
    python.closeWriteChannel();
    EXPECT_TRUE(python.waitForFinished(10000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return json::parse(python.readAllStandardOutput().toStdString());
}

TEST(AgentClientSetup, EachCommandReachesItsClientAsTheExpectedArguments) {
    const auto folder = makeScratchFolder("paxellon-client-setup-");
    const auto bin = folder / "bin";
    std::filesystem::create_directories(bin);
    for (const char* name : {"codex", "claude", "agent", "gemini", "code"}) {
        // The shell's printf repeats its format for each argument, giving the script's own name
        // and then every argument, each followed by a NUL. The temporary stream closes the file at
        // the end of the statement, before the script is run.
        std::ofstream(bin / name) << "#!/bin/sh\nprintf '%s\\0' \"$(basename \"$0\")\" \"$@\"\n";
        ::chmod((bin / name).c_str(), 0755);
    }
    // The second pair has blanks in both paths and a single quote in one, so a command without
    // proper quoting would split or fail to parse.
    const std::vector<std::pair<std::string, std::string>> paths = {
        {"/opt/Paxellon/paxellon-mcp", "/home/me/.local/share/Agents/connection.json"},
        {"/opt/Pax ellon/paxellon-mcp", "/home/O'Neil/my files/connection.json"},
    };
    for (const auto& [e, p] : paths) {
        SCOPED_TRACE(p);
        using V = std::vector<std::string>;
        EXPECT_EQ(runInShell(bin, AgentClients::setupCommand(AgentClient::codex, e, p)),
                  (V{"codex", "mcp", "add", "paxellon", "--", e, "--connection", p}));
        EXPECT_EQ(runInShell(bin, AgentClients::setupCommand(AgentClient::claude, e, p)),
                  (V{"claude", "mcp", "add", "--transport", "stdio", "--scope", "user", "paxellon", "--", e,
                     "--connection", p}));
        EXPECT_EQ(runInShell(bin, AgentClients::setupCommand(AgentClient::cursor, e, p)),
                  (V{"agent", "mcp", "add", "paxellon", "--", e, "--connection", p}));
        // Here the separator follows the server's executable, whereas the three commands above put
        // it in front.
        EXPECT_EQ(runInShell(bin, AgentClients::setupCommand(AgentClient::gemini, e, p)),
                  (V{"gemini", "mcp", "add", "--transport", "stdio", "--scope", "user", "paxellon", e, "--",
                     "--connection", p}));
        const auto code = runInShell(bin, AgentClients::setupCommand(AgentClient::vscode, e, p));
        // Stops before the indexing below if quoting split the JSON into several arguments.
        ASSERT_EQ(code.size(), 3u);
        EXPECT_EQ(code[1], "--add-mcp");
        EXPECT_EQ(
            parseWithPython(code[2]),
            json({{"args", {"--connection", p}}, {"command", e}, {"name", "paxellon"}, {"type", "stdio"}}));
        // An escaped slash parses to the same value, so the comparison above cannot notice it; the
        // text itself has to be searched.
        EXPECT_EQ(code[2].find("\\/"), std::string::npos);

        const auto configuration = AgentClients::mcpConfiguration(e, p);
        EXPECT_EQ(parseWithPython(configuration),
                  json({{"mcpServers", {{"paxellon", {{"args", {"--connection", p}}, {"command", e}}}}}}));
        EXPECT_EQ(configuration.find("\\/"), std::string::npos);
    }
    // The quote inside the name closes the quoted string, adds an escaped quote and opens a new
    // string, which sh joins back into O'Neil.
    EXPECT_EQ(shellQuoted("O'Neil"), "'O'\\''Neil'");
    // Fixes the layout that parsing ignores: two blanks per level, a blank on both sides of the
    // colon and no newline at the end.
    EXPECT_EQ(AgentClients::mcpConfiguration("/a/b", "/c"),
              "{\n  \"mcpServers\" : {\n    \"paxellon\" : {\n      \"args\" : [\n        \"--connection\",\n"
              "        \"/c\"\n      ],\n      \"command\" : \"/a/b\"\n    }\n  }\n}");
}

TEST(AgentClientSetup, ThePaneFollowsTheServiceAndResetsItsCopiedTag) {
    const auto folder = makeScratchFolder("paxellon-pane-");
    AgentAccess service(privateOptions(folder));
    // Declared before the pane because the callback holds a reference to it, so it must outlive
    // the model.
    std::vector<QString> clipboard;
    AgentSettingsPaneModel pane(service, nullptr, [&](QString text) { clipboard.push_back(text); });
    EXPECT_EQ(pane.selectedClient(), AgentClient::codex);
    EXPECT_FALSE(pane.collectionsSwitchEnabled());
    EXPECT_FALSE(pane.exportsSwitchEnabled());
    EXPECT_EQ(pane.folderButtonTitle(), QStringLiteral("Choose Export Folder…"));
    EXPECT_TRUE(pane.setupCommand().startsWith(QStringLiteral("codex mcp add paxellon -- '")));

    pane.copyCommand();
    EXPECT_EQ(pane.copyCommandTitle(), QStringLiteral("Copied command"));
    ASSERT_EQ(clipboard.size(), 1u);
    EXPECT_EQ(clipboard.back(), pane.setupCommand());
    // The copied command was the one for codex, so choosing another client takes the copied title
    // back.
    pane.setSelectedClient(AgentClient::gemini);
    EXPECT_EQ(pane.copyCommandTitle(), QStringLiteral("Copy command"));
    pane.copyConfiguration();
    EXPECT_EQ(pane.copyConfigurationTitle(), QStringLiteral("Copied MCP configuration"));
    // The two titles are separate: copying the configuration does not mark the command as copied.
    EXPECT_EQ(pane.copyCommandTitle(), QStringLiteral("Copy command"));

    // The change is made on the service, not the pane, so the new button title shows that the
    // model reflects the service's state.
    service.chooseExportFolder(folder.string());
    EXPECT_EQ(pane.folderButtonTitle(), QStringLiteral("Change Export Folder…"));
    EXPECT_EQ(service.exportFolderName(), QString::fromStdString(folder.string()));
    // Choosing a folder is not enough to enable the exports switch while agent access is off.
    EXPECT_FALSE(pane.exportsSwitchEnabled()) << "agent access is still off";
}

}  // namespace
