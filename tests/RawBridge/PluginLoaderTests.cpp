// A plugin stays loaded for the life of the process, so each case runs in a
// fresh process of this binary.

#include "BridgeTestSupport.h"
#include "support/Subprocess.h"

#include <QCoreApplication>
#include <QProcess>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

using namespace pxbtest;
using namespace qxbraw;

namespace {

// Carries the name of the case from runCase to the child process.
constexpr const char* caseVariable = "PAXELLON_TEST_LOADER_CASE";

// Places `plugin` as the decoder in a new folder of the given modes and tries
// to load it; prints every refusal, then "loaded" or "none".
int loadWith(const std::filesystem::path& plugin, mode_t folderMode, mode_t fileMode, bool fixAfterwards) {
    // The copy gets its modes from chmod, which the process's umask does not alter, so 0757 or
    // 0777 really arrives on disk.
    const auto folder = makePrivateFolder("paxellon-braw-loader-");
    const auto file = folder / QXBRAWPlugin::fileName;
    std::filesystem::copy_file(plugin, file);
    ::chmod(file.c_str(), fileMode);
    ::chmod(folder.c_str(), folderMode);
    QXBRAWPlugin::setLogHandler(
        [](const std::string& message) { std::printf("refused: %s\n", message.c_str()); });
    // The missing folder comes first on purpose: the search has to pass over it without a message
    // and go on to the next one.
    QXBRAWPlugin::setSearchFolders({folder.parent_path() / "no-such-folder", folder});
    std::printf("%s\n", QXBRAWSDKBridge::isSDKAvailable() ? "loaded" : "none");
    // Asking again logs nothing new.
    QXBRAWSDKBridge::isSDKAvailable();
    // Same process, same path, just tighter modes: a refusal must not be remembered as the final
    // answer.
    if (fixAfterwards) {
        ::chmod(file.c_str(), 0755);
        ::chmod(folder.c_str(), 0755);
        std::printf("after fixing: %s\n", QXBRAWSDKBridge::isSDKAvailable() ? "loaded" : "none");
    }
    // Output to a pipe is buffered, so it is pushed out here and reaches the parent however the
    // process ends.
    std::fflush(stdout);
    std::filesystem::remove_all(folder);
    return 0;
}

// The child's side of runCase: it picks the case by name, and the returned number is expected back
// as the exit code. caseVariable must be set, since a std::string cannot be made from a null
// pointer.
const pax::testing::SubprocessEntry loaderCase("BrawPluginLoaderCase", [] {
    const std::string which = std::getenv(caseVariable);
    if (which == "good") return loadWith(PAXELLON_TEST_BRAW_PLUGIN, 0755, 0755, false);
    if (which == "file writable by others") return loadWith(PAXELLON_TEST_BRAW_PLUGIN, 0755, 0757, true);
    if (which == "file writable by its group") return loadWith(PAXELLON_TEST_BRAW_PLUGIN, 0755, 0775, true);
    if (which == "folder writable by others") return loadWith(PAXELLON_TEST_BRAW_PLUGIN, 0777, 0755, true);
    if (which == "other interface version")
        return loadWith(PAXELLON_TEST_BRAW_PLUGIN_WRONG_ABI, 0755, 0755, false);
    if (which == "not a plugin") {
        // The file's own name does not matter, as loadWith copies it under the name the search
        // looks for.
        const auto text = makePrivateFolder("paxellon-braw-text-") / "decoder";
        std::ofstream(text) << "not a shared object";
        return loadWith(text, 0755, 0755, false);
    }
    if (which == "default folders") {
        // Asked before any setSearchFolders in this process, so these are the built-in folders.
        for (const auto& folder : QXBRAWPlugin::searchFolders()) std::printf("%s\n", folder.c_str());
        return 0;
    }
    if (which == "nowhere") {
        QXBRAWPlugin::setSearchFolders({"/nonexistent-paxellon-plugins"});
        std::printf("%s\n", QXBRAWSDKBridge::isSDKAvailable() ? "loaded" : "none");
        // What a user reads: where the plugin goes.
        try {
            // The clip does not exist either, yet the error must be about the plugin, with code 1,
            // because the decoder is needed before the clip is opened.
            QXBRAWSDKBridge::extractClip("/nonexistent-paxellon-clip.braw", 100, 0.8, 12, 10);
        } catch (const QXBRAWError& error) {
            std::printf("%d %s\n", error.code(), error.what());
        }
        return 0;
    }
    // An unknown name ends in 3, which runCase reports because it expects 0.
    return 3;
});

std::string runCase(const char* which) {
    QProcess child;
    // Starts from the parent's environment, so the child keeps its library paths and other
    // settings, and adds the two variables that select the entry and the case.
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(pax::testing::subprocessVariable),
                       QStringLiteral("BrawPluginLoaderCase"));
    environment.insert(QString::fromLatin1(caseVariable), QString::fromUtf8(which));
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {});
    EXPECT_TRUE(child.waitForFinished(60'000));
    EXPECT_EQ(child.exitCode(), 0) << which << ": " << child.readAllStandardError().toStdString();
    return child.readAllStandardOutput().toStdString();
}

// The whole output is compared, so one "refused" line also proves that the second request in
// loadWith logged nothing. Write access for the group counts as much as for everyone: 0775 is
// refused like 0757.
TEST(BrawPluginLoader, refusesWhatOthersCanChangeOrAnotherInterfaceAndSearchesAgain) {
    struct Case {
        const char* which;
        const char* output;
    } cases[] = {
        {"good", "loaded\n"},
        {"nowhere",
         "none\n1 The Blackmagic RAW decoder is not installed. Put its plugin, paxellon-braw-decoder.so, "
         "into the folder /nonexistent-paxellon-plugins.\n"},
        {"file writable by others",
         "refused: Refused the Blackmagic RAW decoder plugin $: it can be changed by other users.\nnone\n"
         "after fixing: loaded\n"},
        {"file writable by its group",
         "refused: Refused the Blackmagic RAW decoder plugin $: it can be changed by other users.\nnone\n"
         "after fixing: loaded\n"},
        {"folder writable by others",
         "refused: Refused the Blackmagic RAW decoder plugin $: its folder can be changed by other "
         "users.\nnone\n"
         "after fixing: loaded\n"},
        {"other interface version",
         "refused: Refused the Blackmagic RAW decoder plugin $: it speaks interface version 2, this "
         "application "
         "speaks 1.\nnone\n"},
    };
    for (const auto& c : cases) {
        std::string output = runCase(c.which);
        // The folder's name is random: put "$" in its place.
        const auto start = output.find("/");
        const auto end = output.find(".so", start);
        // Replaces from the first slash through ".so", but just in refusals; the "nowhere" text
        // has a fixed path that must stay readable.
        if (start != std::string::npos && end != std::string::npos && output.find("refused") == 0)
            output.replace(start, end + 3 - start, "$");
        EXPECT_EQ(output, c.output) << c.which;
    }
    // Just the fixed beginning and the final "none" are compared, so the wording of the reason in
    // between is free.
    const std::string notAPlugin = runCase("not a plugin");
    EXPECT_EQ(notAPlugin.rfind("refused: Could not load the Blackmagic RAW decoder plugin ", 0), 0u)
        << notAPlugin;
    EXPECT_NE(notAPlugin.find("\nnone\n"), std::string::npos) << notAPlugin;
}

// canonical() follows the /proc/self/exe link to the real file. The child is the same executable
// and so must print the same folder, and no other, as the whole text is compared.
TEST(BrawPluginLoader, looksBesideTheExecutablesRealPathByDefault) {
    const auto expected = std::filesystem::canonical("/proc/self/exe").parent_path() / "plugins";
    EXPECT_EQ(QXBRAWPlugin::executablePluginFolder(), expected);
    EXPECT_EQ(runCase("default folders"), expected.string() + "\n");
}

}  // namespace
