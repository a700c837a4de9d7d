// The client test program against the kit's host program: each in a process
// of its own, the client with its own home and data folders, on 127.0.0.1.

#include "../Kit/HostProcess.h"
#include "../Kit/host/TestHostProgram.h"

#include "support/TestSupport.h"

#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

namespace pax {
namespace {

using testing::runToEnd;

Bytes readBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ClientProcess {
public:
    ClientProcess(const std::filesystem::path& home, const QStringList& arguments) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("HOME", QString::fromStdString(home.string()));
        environment.insert("XDG_DATA_HOME", QString::fromStdString((home / "data").string()));
        environment.insert("XDG_CONFIG_HOME", QString::fromStdString((home / "config").string()));
        environment.insert("XDG_CACHE_HOME", QString::fromStdString((home / "cache").string()));
        // A key file in the data folder, never a session bus.
        environment.remove("DBUS_SESSION_BUS_ADDRESS");
        process_.setProcessEnvironment(environment);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(PAXELLON_REMOTE_CLIENT_PROGRAM, arguments);
        process_.waitForStarted();
    }
    ~ClientProcess() {
        if (process_.state() != QProcess::NotRunning) {
            send("quit");
            if (!process_.waitForFinished(5000)) process_.kill();
            process_.waitForFinished(5000);
        }
    }
    void send(const std::string& line) {
        process_.write(QByteArray::fromStdString(line + "\n"));
        process_.waitForBytesWritten(1000);
    }
    // The first line not taken yet that begins with `prefix`, or none within a minute
    // (pairing and connecting take their time on a loaded machine).
    std::optional<std::string> until(const std::string& prefix) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (true) {
            for (std::size_t i = 0; i < seen_.size(); ++i) {
                if (taken_.count(i) || !seen_[i].starts_with(prefix)) continue;
                taken_.insert(i);
                lastTaken_ = i;
                return seen_[i];
            }
            if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
            while (process_.canReadLine()) seen_.push_back(process_.readLine().trimmed().toStdString());
            if (process_.state() == QProcess::NotRunning && !process_.canReadLine()) {
                bool pending = false;
                for (std::size_t i = 0; i < seen_.size(); ++i)
                    if (!taken_.count(i) && seen_[i].starts_with(prefix)) pending = true;
                if (!pending) return std::nullopt;
                continue;
            }
            process_.waitForReadyRead(100);
        }
    }
    // Lines before the last one taken are no longer looked at.
    void passTaken() {
        for (std::size_t i = 0; i < lastTaken_; ++i) taken_.insert(i);
    }
    const std::vector<std::string>& seen() const { return seen_; }

private:
    QProcess process_;
    std::vector<std::string> seen_;
    std::set<std::size_t> taken_;
    std::size_t lastTaken_ = 0;
};

TEST(ClientProgramTests, PairsFromALinkThenBrowsesSearchesAndFetchesPreviewsAndReconnectsLater) {
    kittest::HostProcess host;
    host.send("serve-library 250");
    ASSERT_EQ(runToEnd(host.until("serving")), "serving 250");
    const auto home = testing::makeScratchFolder("paxellon-client-home-");
    {
        ClientProcess client(home, {"--pair", QString::fromStdString(host.inviteLink())});
        ASSERT_TRUE(client.until("paired "));
        ASSERT_EQ(client.until("state "), "state connected");
        client.send("browse");
        EXPECT_EQ(client.until("browse "), "browse 250");
        client.send("search sunset");
        EXPECT_EQ(client.until("search "), "search 250");
        client.send("previews 1 2 3");
        EXPECT_EQ(client.until("previews "), "previews 3");
    }
    // The host stayed in the client's trust vault: a new run connects by itself.
    ClientProcess again(home, {});
    EXPECT_EQ(again.until("state "), "state connecting");
    EXPECT_EQ(again.until("state "), "state connected");
    const auto transport = again.until("transport ");
    ASSERT_TRUE(transport);
    EXPECT_TRUE(transport->starts_with("transport 127.0.0.1")) << *transport;
}

TEST(ClientProgramTests, TheHostsRefusalsEndTheSessionAsTheirStatesSay) {
    kittest::HostProcess host;
    host.send("serve-library 10");
    runToEnd(host.until("serving"));
    const auto home = testing::makeScratchFolder("paxellon-client-home-");
    {
        ClientProcess client(home, {"--pair", QString::fromStdString(host.inviteLink())});
        ASSERT_EQ(client.until("state "), "state connected");
    }
    host.send("sharing off");
    runToEnd(host.until("sharing"));
    {
        ClientProcess client(home, {});
        EXPECT_EQ(client.until("state "), "state connecting");
        EXPECT_EQ(client.until("state "), "state denied(hostingUnavailable)");
    }
    host.send("sharing on");
    runToEnd(host.until("sharing"));
    ClientProcess client(home, {});
    ASSERT_EQ(client.until("state connected"), "state connected");
    host.send("revoke");
    runToEnd(host.until("revoked"));
    client.send("browse");
    EXPECT_TRUE(client.until("error "));
    EXPECT_EQ(client.until("state denied"), "state denied(accessRemoved)");
    client.send("connect");
    client.send("browse");
    const auto after = client.until("error ");
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, "error Not connected to Test Host.");
}

TEST(ClientProgramTests, AHostKilledMidFileAndStartedAgainResumesTheDownloadFromItsPartialFile) {
    namespace fs = std::filesystem;
    const auto home = testing::makeScratchFolder("paxellon-client-home-");
    const std::string state = (home / "host-state.json").string();
    constexpr std::size_t size = 24'000'000;
    const std::string serve = "serve-original 77 " + std::to_string(size) + " 5";
    const std::string download = "download 77 clip.mov " + std::to_string(size);

    kittest::HostProcess first({"--state", state});
    const std::uint16_t port = first.port();
    first.send(serve + " stall 9000000");
    ASSERT_EQ(runToEnd(first.until("serving-original")), "serving-original 77");
    ClientProcess client(home, {"--pair", QString::fromStdString(first.inviteLink())});
    const auto paired = client.until("paired ");
    ASSERT_TRUE(paired);
    const std::string hostID = paired->substr(std::string("paired ").size());
    ASSERT_EQ(client.until("state "), "state connected");
    first.send("save-state");
    ASSERT_EQ(runToEnd(first.until("saved")), "saved");

    // The host stops part way through the file and is killed there.
    client.send(download);
    ASSERT_EQ(runToEnd(first.until("stalled")), "stalled 77");
    const fs::path target = home / "data" / "Paxellon" / "RemoteClient" / "Transfers" / hostID / "77.mov";
    fs::path partial = target;
    partial += ".part";
    first.kill();
    const auto failed = client.until("download 77 failed");
    ASSERT_TRUE(failed);
    ASSERT_TRUE(fs::exists(partial));
    const auto kept = std::int64_t(fs::file_size(partial));
    EXPECT_GT(kept, 0);
    EXPECT_LE(kept, 9'000'000);
    EXPECT_FALSE(fs::exists(target));

    // Started again where it was, with the identity and devices it had.
    kittest::HostProcess again({"--state", state, "--port", std::to_string(port)});
    again.send(serve);
    ASSERT_EQ(runToEnd(again.until("serving-original")), "serving-original 77");
    // The session may have found the host again by itself before this new
    // cycle: only a connection after the cycle began carries the download.
    client.send("connect");
    ASSERT_TRUE(client.until("state connecting"));
    client.passTaken();
    ASSERT_EQ(client.until("state connected"), "state connected");
    client.send(download);
    const auto done = client.until("downloaded 77 ");
    std::string everything;
    for (const std::string& line : client.seen()) everything += line + "\n";
    ASSERT_TRUE(done) << everything;
    EXPECT_EQ(fs::path(done->substr(std::string("downloaded 77 ").size())), target);
    EXPECT_TRUE(readBytes(target) == kittest::originalBytes(size, 5));
    again.send("report-offsets");
    EXPECT_EQ(runToEnd(again.until("offsets")), "offsets " + std::to_string(kept));
}

// A host whose greeting leaves out search snapshots: the device's search model
// asks for the scored hits once and cuts them itself at the relevance chosen
// (photo i of 12 scored 1 - i/13: at 0.6 of the best, 0.554, five are kept; at
// 0.8, 0.738, three), shows the rows of the ids it kept, and cuts the answer it
// holds again when the relevance moves, without asking the host. Faults
// caught: snapshot requests sent to a host that never offered them, the hits
// shown uncut, a relevance change that searches again.
TEST(ClientProgramTests, OnAHostWithoutSearchSnapshotsTheDeviceCutsTheScoredHitsItself) {
    kittest::HostProcess host;
    host.send("hello-without searchSnapshots");
    ASSERT_EQ(runToEnd(host.until("hello-without")), "hello-without searchSnapshots");
    host.send("serve-library 12");
    ASSERT_EQ(runToEnd(host.until("serving")), "serving 12");
    const auto home = testing::makeScratchFolder("paxellon-client-home-");
    ClientProcess client(home, {"--pair", QString::fromStdString(host.inviteLink())});
    ASSERT_EQ(client.until("state "), "state connected");
    const auto everything = [&] {
        std::string lines;
        for (const std::string& line : client.seen()) lines += line + "\n";
        return lines;
    };

    client.send("find captureNewest 0.6 harbour at dusk");
    EXPECT_EQ(client.until("found "), "found scored 5 1,2,3,4,5") << everything();
    client.send("relevance 0.8");
    EXPECT_EQ(client.until("found "), "found scored 3 1,2,3") << everything();
    client.send("relevance 0.6");
    EXPECT_EQ(client.until("found "), "found scored 5 1,2,3,4,5") << everything();

    host.send("report-handled");
    const std::string handled = runToEnd(host.until("handled "));
    std::map<std::string, int> asked;
    std::stringstream ops(handled.substr(std::string("handled ").size()));
    for (std::string op; std::getline(ops, op, '|');) ++asked[op];
    EXPECT_EQ(asked["search.text"], 1) << handled;
    EXPECT_GE(asked["photos.byIDs"], 1) << handled;
    for (const auto& [op, count] : asked) EXPECT_FALSE(op.starts_with("search.snapshot")) << handled;
}

}  // namespace
}  // namespace pax
