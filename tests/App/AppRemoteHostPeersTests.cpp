// The running application as host, from other computers: a device (the
// client test program in its own home) paired beforehand through the host
// test program on the application's home, which keeps trust where the
// application does; then the application, on the same port, serves. The
// device's video centre fills a clip into its cache through its loopback
// server, where ffprobe and curl read it as a player would, and falls back
// once to the host's converted copy. With the host's address closed to it,
// the device reaches the application through the fake relay service the
// application holds its link with: a second clip and a downloaded original
// arrive whole that way. A device that checks nothing (the request tool,
// paired the same way) gets the catalogue's answers and the original's bytes,
// directly and through the relay. The device's searches, by text and by
// photo, show what the host's own answers to them hold. The application
// killed part way through a large original and started again: the device's
// download resumes.

#include "AppLog.h"
#include "AppTrustStore.h"
#include "LineProgram.h"

#include "FakeRelay.h"

#include "support/Eventually.h"
#include "support/LibraryAppRun.h"
#include "support/TestSupport.h"

#include "PaxellonKit/Core/Crypto.h"
#include "PaxellonKit/Core/ImageSearchRequest.h"
#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/RelayAdmission.h"
#include "PaxellonKit/Core/RemoteProtocol.h"
#include "PaxellonKit/Core/SearchMessages.h"
#include "PaxellonKit/RelayKeys.h"

#include <QColor>
#include <QFile>
#include <QImage>
#include <QSettings>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>

namespace {

using namespace pax::testing;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string fileText(const fs::path& file) {
    QFile read(QString::fromStdString(file.string()));
    return read.open(QIODevice::ReadOnly) ? read.readAll().toStdString() : std::string();
}

// The codec of each stream of what the URL serves, as ffprobe reads them.
std::string streamCodecs(const std::string& url) {
    const auto probed = runTool(QStringLiteral("ffprobe"),
                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                 QStringLiteral("stream=codec_name"), QStringLiteral("-of"),
                                 QStringLiteral("csv=p=0"), QString::fromStdString(url)});
    return probed.exitCode == 0 ? QString::fromStdString(probed.output).simplified().toStdString()
                                : "ffprobe failed: " + probed.output;
}

// The device's ports of its connections to the application's port in `state`
// ("established", "time-wait"), as ss reads the machine's sockets: the
// device's end of a connection in one, the application's in the other.
std::multiset<int> devicePorts(int hostPort, const std::string& state) {
    const QString port = QString::number(hostPort);
    const auto listed = runTool(
        QStringLiteral("ss"), {QStringLiteral("-Htn"), QStringLiteral("state"), QString::fromStdString(state),
                               QStringLiteral("( sport = :") + port + QStringLiteral(" or dport = :") + port +
                                   QStringLiteral(" )")});
    if (listed.exitCode != 0) throw std::runtime_error("ss failed: " + listed.output);
    const auto portOf = [](const QString& address) { return address.section(QLatin1Char(':'), -1).toInt(); };
    std::multiset<int> ports;
    for (const QString& line :
         QString::fromStdString(listed.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.simplified().split(QLatin1Char(' '));
        if (fields.size() < 4) continue;
        const int local = portOf(fields[2]);
        const int peer = portOf(fields[3]);
        // An established connection shows both its ends; the device's is counted.
        if (state == "established" && local == hostPort) continue;
        ports.insert(local == hostPort ? peer : local);
    }
    return ports;
}

// Sharing on, reachable from anywhere through `relayOrigin`, with no
// discovery, keep-awake or tray; the device pairs with the host test program
// serving this home's library and trust, so that the application, started
// next on the same port, knows it.
LibraryAppRun::Options pairedBeforehand(const fs::path& deviceHome, const std::string& relayOrigin,
                                        LibraryFixture::Archive archive = {.name = "Trips",
                                                                           .root = "Photos/Trips",
                                                                           .photos = 2,
                                                                           .videos = 2},
                                        bool keepWithoutCamera = false) {
    LibraryAppRun::Options options;
    options.library.archives = {archive};
    options.library.withModel = false;
    options.keepPhotosWithoutCamera = keepWithoutCamera;
    options.moreHome = [deviceHome, relayOrigin, keepWithoutCamera](const fs::path& home) {
        QSettings settings(QString::fromStdString((home / ".config/Paxellon/Paxellon.ini").string()),
                           QSettings::IniFormat);
        settings.setValue(QStringLiteral("remoteHostEnabled"), true);
        settings.setValue(QStringLiteral("remoteDiscoverable"), false);
        settings.setValue(QStringLiteral("remoteKeepAwake"), QStringLiteral("never"));
        settings.setValue(QStringLiteral("remoteRelayEnabled"), true);
        settings.setValue(QString::fromLatin1(pax::RelayAdmission::relayKeySetting),
                          QString::fromStdString(pax::RelayAdmission::base64URL(
                              pax::crypto::ed25519PublicKey(pax::kittest::FakeRelay::relaySeed()))));
        settings.setValue(QString::fromLatin1(pax::RelayAdmission::leaseServiceSetting),
                          QString::fromStdString(relayOrigin));
        settings.sync();
        const fs::path data = home / ".local/share/Drevan";
        makeTrustStore(home, data / "Remote/trust");

        QStringList arguments{QStringLiteral("--library"), QString::fromStdString(data.string()),
                              QStringLiteral("--model")};
        if (keepWithoutCamera) arguments << QStringLiteral("--keep-without-camera");
        LineProgram host(QStringLiteral(PAXELLON_REMOTE_TEST_HOST), arguments, home, LineProgram::Layout::desktop);
        // The host program keeps its settings beside the library; the
        // application listens where the device was told to dial.
        const std::string port = host.waitForLine("port ");
        settings.setValue(QStringLiteral("remoteHostPort"), std::stoi(port));
        settings.sync();
        const std::string link = host.waitForLine("invite ");
        LineProgram device(QStringLiteral(PAXELLON_REMOTE_CLIENT_PROGRAM),
                           {QStringLiteral("--pair"), QString::fromStdString(link)}, deviceHome);
        host.waitForLine("pending ");
        host.send("allow");
        device.waitForLine("paired ");
        host.waitForLine("paired ");
        if (device.quit() != 0) throw std::runtime_error("the device did not end cleanly:\n" + device.seen());

        // The request tool, a device that checks nothing, from a second invite.
        host.send("invite");
        const std::string second = host.waitForLine("invite ");
        LineProgram tool(QStringLiteral(PAXELLON_REMOTE_REQUEST_TOOL),
                         {QStringLiteral("--vault"), QString::fromStdString((deviceHome / "tool-vault").string()),
                          QStringLiteral("--invite"), QString::fromStdString(second)},
                         deviceHome / "tool");
        host.waitForLine("pending ");
        host.send("allow");
        host.waitForLine("paired ");
        if (tool.waitForEnd() != 0 || host.quit() != 0)
            throw std::runtime_error("pairing beforehand did not end cleanly:\n" + tool.seen() + host.seen());
    };
    return options;
}

// An empty HOME for the device program, its own for each check and process.
fs::path freshDeviceHome(const std::string& name) {
    const fs::path home = fs::path(::testing::TempDir()) / (name + "-" + std::to_string(::getpid()));
    fs::remove_all(home);
    fs::create_directories(home);
    return home;
}

// A device program's last writes (its caches) can still land while its folder
// is being removed on a loaded machine; the scratch folder is the check's own,
// so it is removed again until it is gone rather than failing the check.
void removeDeviceHome(const fs::path& home) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        std::error_code error;
        fs::remove_all(home, error);
        if (!fs::exists(home)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    std::cerr << "left behind: " << home << "\n";
}

TEST(AppRemoteHostPeersTests, TheRunningApplicationServesPairedDevicesDirectlyAndThroughTheRelay) {
    const fs::path deviceHome = freshDeviceHome("device");
    const fs::path dialLog = deviceHome / "relay-dials";
    const fs::path socketLog = deviceHome / "relay-sockets";
    pax::kittest::FakeRelay relay(R"({"dialLog":")" + dialLog.string() + R"(","socketLog":")" + socketLog.string() +
                                  R"("})");
    LibraryAppRun run(pairedBeforehand(deviceHome, relay.origin()));
    run.sidebarShown();
    const fs::path clip = run.home() / "Photos/Trips/CLIP_1.mp4";
    const std::string original = sha256Of(clip);
    ASSERT_FALSE(original.empty());
    const auto found = runTool(QStringLiteral("sqlite3"),
                               {QString::fromStdString((run.home() / ".local/share/Drevan/index.sqlite").string()),
                                QStringLiteral("select id from photo where fileName = 'CLIP_1.mp4'")});
    const std::string clipID = QString::fromStdString(found.output).trimmed().toStdString();
    ASSERT_FALSE(clipID.empty()) << found.output;

    LineProgram device(QStringLiteral(PAXELLON_REMOTE_CLIENT_PROGRAM), {}, deviceHome);
    device.waitForLine("state connected");
    device.send("browse");
    ASSERT_NE(device.waitForLine("browse "), "0") << device.seen();
    device.send("previews " + clipID);
    EXPECT_EQ(device.waitForLine("previews "), "1") << device.seen();
    // By file name: both clips, and nothing for a word no file has.
    device.send("search CLIP");
    EXPECT_EQ(device.waitForLine("search "), "2") << device.seen();
    device.send("search zebra");
    EXPECT_EQ(device.waitForLine("search "), "0") << device.seen();

    // The original, through the cache and the device's loopback server.
    device.send("video CLIP_1.mp4");
    const std::string url = device.waitForLine("video playing ");
    EXPECT_TRUE(url.starts_with("http://127.0.0.1:")) << url;
    EXPECT_EQ(streamCodecs(url), "h264 aac");
    device.waitForLine("video complete");
    const fs::path fetched = deviceHome / "fetched.mp4";
    const auto curl = runTool(QStringLiteral("curl"),
                              {QStringLiteral("-sf"), QStringLiteral("-o"), QString::fromStdString(fetched.string()),
                               QString::fromStdString(url)});
    ASSERT_EQ(curl.exitCode, 0) << curl.output;
    EXPECT_EQ(sha256Of(fetched), original);
    device.send("video-stop");
    device.waitForLine("video stopped");

    // A batch into a folder the user chose: a name already taken there gets the next free one.
    const fs::path chosen = deviceHome / "chosen";
    fs::create_directories(chosen);
    std::ofstream(chosen / "CLIP_2.mp4") << "taken";
    const std::string secondOriginal = sha256Of(run.home() / "Photos/Trips/CLIP_2.mp4");
    device.send("save-batch " + chosen.string() + " CLIP_1.mp4 CLIP_2.mp4");
    EXPECT_EQ(device.waitForLine("batch ", 120s), "finished saved 2 failed 0") << device.seen();
    EXPECT_EQ(sha256Of(chosen / "CLIP_1.mp4"), original);
    EXPECT_EQ(fileText(chosen / "CLIP_2.mp4"), "taken");
    EXPECT_EQ(sha256Of(chosen / "CLIP_2 2.mp4"), secondOriginal);

    // A player that cannot decode the original gets the host's converted copy, once.
    device.send("video CLIP_1.mp4 convert");
    const std::string first = device.waitForLine("video playing ");
    const std::string copy = device.waitForLine("video playing ", 180s);
    EXPECT_NE(copy, first);
    EXPECT_EQ(streamCodecs(copy), "h264 aac");
    EXPECT_EQ(device.seen().find("video failed"), std::string::npos) << device.seen();
    EXPECT_EQ(device.quit(), 0);
    // With the host's address open the relay never saw the device.
    EXPECT_EQ(fileText(dialLog).find("/client"), std::string::npos) << fileText(dialLog);

    // The host's address closed: the session comes up through the relay, whose
    // route and credential the application's greeting gave the device.
    LineProgram overRelay(QStringLiteral(PAXELLON_REMOTE_CLIENT_PROGRAM), {QStringLiteral("--address-closed")},
                          deviceHome);
    EXPECT_TRUE(overRelay.waitForLine("transport ", 120s).starts_with("relay")) << overRelay.seen();
    overRelay.waitForLine("state connected");
    overRelay.send("browse");
    ASSERT_NE(overRelay.waitForLine("browse "), "0") << overRelay.seen();
    overRelay.send("video CLIP_2.mp4");
    const std::string relayed = overRelay.waitForLine("video playing ");
    overRelay.waitForLine("video complete", 120s);
    const fs::path second = deviceHome / "relayed.mp4";
    const auto fetch = runTool(QStringLiteral("curl"),
                               {QStringLiteral("-sf"), QStringLiteral("-o"), QString::fromStdString(second.string()),
                                QString::fromStdString(relayed)});
    ASSERT_EQ(fetch.exitCode, 0) << fetch.output;
    EXPECT_EQ(sha256Of(second), secondOriginal);
    EXPECT_NE(fileText(dialLog).find("/client"), std::string::npos) << fileText(dialLog);
    // An original downloaded through the relay lands whole.
    overRelay.send("download " + clipID + " CLIP_1.mp4 " + std::to_string(fs::file_size(clip)));
    const std::string landed = overRelay.waitForLine("downloaded " + clipID + " ", 120s);
    EXPECT_EQ(sha256Of(landed), original) << overRelay.seen();

    // Back on the host's network, the session moves off the relay.
    overRelay.send("address open");
    overRelay.waitForLine("address open");
    overRelay.send("path-change");
    // One of the addresses the application's greeting named, whichever answers first.
    EXPECT_FALSE(overRelay.waitForLine("transport ", 60s).starts_with("relay")) << overRelay.seen();
    overRelay.send("browse");
    EXPECT_NE(overRelay.waitForLine("browse "), "0") << overRelay.seen();
    // and every socket it had through the relay closes.
    const auto relaySockets = [&](const std::string& what) {
        const std::string log = fileText(socketLog);
        std::size_t count = 0;
        for (std::size_t at = log.find(what + " /client\n"); at != std::string::npos;
             at = log.find(what + " /client\n", at + 1))
            ++count;
        return count;
    };
    EXPECT_GE(relaySockets("open"), 1u) << fileText(socketLog);
    EXPECT_TRUE(eventually([&] { return relaySockets("closed") == relaySockets("open"); }, 30s))
        << fileText(socketLog);

    // A device that checks nothing sends the catalogue's requests as they are:
    // directly, then through the relay route the greeting gave it.
    const fs::path scratch = deviceHome / "tool";
    fs::create_directories(scratch);
    pax::BrowseQueryDTO query;
    query.limit = 10;
    query.sort = pax::PhotoSortDTO::nameAZ;
    const pax::Bytes encoded = pax::RemoteProtocol::encodeBody(query);
    {
        QFile page(QString::fromStdString((scratch / "page.json").string()));
        ASSERT_TRUE(page.open(QIODevice::WriteOnly));
        page.write(reinterpret_cast<const char*>(encoded.data()), static_cast<qint64>(encoded.size()));
    }
    const auto path = [](const fs::path& p) { return QString::fromStdString(p.string()); };
    const QString vault = path(deviceHome / "tool-vault");
    const QString photo = QStringLiteral("photoID=") + QString::fromStdString(clipID);
    // Replies whole go to the tool's output; the original streams into a file.
    LineProgram direct(QStringLiteral(PAXELLON_REMOTE_REQUEST_TOOL),
                       {QStringLiteral("--vault"), vault, QStringLiteral("--op"), QStringLiteral("library.snapshot"),
                        QStringLiteral("--op"), QStringLiteral("browse.page"), QStringLiteral("--body"),
                        path(scratch / "page.json"), QStringLiteral("--op"), QStringLiteral("media.preview"),
                        QStringLiteral("--meta"), photo, QStringLiteral("--op"), QStringLiteral("media.original"),
                        QStringLiteral("--meta"), photo, QStringLiteral("--meta"), QStringLiteral("offset=10"),
                        QStringLiteral("--meta"), QStringLiteral("length=20000"), QStringLiteral("--out"),
                        path(scratch / "range"), QStringLiteral("--op"), QStringLiteral("media.describe"),
                        QStringLiteral("--meta"), photo},
                       scratch);
    ASSERT_EQ(direct.waitForEnd(), 0) << direct.seen();
    std::vector<std::string> statuses;
    std::vector<long> bodies;
    for (const QString& line : QString::fromStdString(direct.seen()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("status "))) statuses.push_back(line.toStdString());
        if (line.startsWith(QStringLiteral("body "))) bodies.push_back(line.mid(5).toLong());
    }
    EXPECT_EQ(statuses, std::vector<std::string>(5, "status 200")) << direct.seen();
    // The clip as the host's probe reads it.
    EXPECT_NE(direct.seen().find("\"videoCodec\":\"h264\""), std::string::npos) << direct.seen();
    EXPECT_NE(direct.seen().find("\"width\":160"), std::string::npos) << direct.seen();
    EXPECT_NE(direct.seen().find("\"fileName\":\"CLIP_1.mp4\""), std::string::npos) << direct.seen();
    ASSERT_GE(bodies.size(), 3u);
    EXPECT_GT(bodies[2], 0) << "a preview of the clip";
    EXPECT_EQ(fileText(scratch / "range"), fileText(clip).substr(10, 20'000));

    LineProgram byRelay(QStringLiteral(PAXELLON_REMOTE_REQUEST_TOOL),
                        {QStringLiteral("--vault"), vault, QStringLiteral("--relay"), QStringLiteral("--op"),
                         QStringLiteral("media.original"), QStringLiteral("--meta"), photo, QStringLiteral("--out"),
                         path(scratch / "whole")},
                        scratch);
    ASSERT_EQ(byRelay.waitForEnd(), 0) << byRelay.seen();
    EXPECT_NE(byRelay.seen().find("status 200"), std::string::npos) << byRelay.seen();
    EXPECT_EQ(sha256Of(scratch / "whole"), original);
    EXPECT_EQ(run.stop(), 0);

    // With the host gone, a clip the device already played is saved from its cache.
    overRelay.send("save-batch " + chosen.string() + " CLIP_2.mp4");
    EXPECT_EQ(overRelay.waitForLine("batch ", 60s), "finished saved 1 failed 0") << overRelay.seen();
    EXPECT_EQ(sha256Of(chosen / "CLIP_2 3.mp4"), secondOriginal);
    EXPECT_EQ(overRelay.quit(), 0);
    removeDeviceHome(deviceHome);
}

// A library of a few thousand photos and some clips: each sort, with each
// media filter, scrolled to its end on the device through its browse model,
// lists exactly the rows the host's catalogue holds, in the order sqlite3
// gives on the host's own library file; through the relay too. Faults
// caught: rows lost or doubled where pages join, pages applied out of order,
// a sort or filter dropped on the way.
TEST(AppRemoteHostPeersTests, EachSortScrolledToItsEndOnADeviceListsTheHostsCatalogueInItsOrder) {
    const fs::path deviceHome = freshDeviceHome("scroller");
    pax::kittest::FakeRelay relay;
    LibraryAppRun::Options options = pairedBeforehand(
        deviceHome, relay.origin(), {.name = "Trips", .root = "Photos/Trips", .photos = 2'400, .videos = 3}, true);
    options.moreHome = [pair = options.moreHome](const fs::path& home) {
        pair(home);
        // The fixture repeats its images: grouped, thousands of photos would be a few hundred stacks.
        QSettings(QString::fromStdString((home / ".config/Paxellon/Paxellon.ini").string()), QSettings::IniFormat)
            .setValue(QStringLiteral("burstStacking"), false);
    };
    LibraryAppRun run(std::move(options));
    run.sidebarShown();
    // The start-up run over the archive has ended: every file is catalogued.
    const auto catalogued = [&] { return run.sql("SELECT count(*) FROM photo WHERE processingState = 4"); };
    ASSERT_TRUE(eventually([&] { return catalogued() == std::vector<std::string>{"2403"}; }, 120s))
        << catalogued().front();

    // The catalogue's orders: ties go by id.
    const std::vector<std::pair<std::string, std::string>> sorts = {
        {"captureNewest", "capturedAt DESC, id DESC"}, {"captureOldest", "capturedAt ASC, id ASC"},
        {"dateAddedNewest", "fileModifiedAt DESC, id DESC"}, {"dateAddedOldest", "fileModifiedAt ASC, id ASC"},
        {"nameAZ", "fileName ASC, id ASC"}, {"nameZA", "fileName DESC, id DESC"},
        {"largest", "fileSize DESC, id ASC"}, {"smallest", "fileSize ASC, id DESC"},
    };
    const std::vector<std::pair<std::string, std::string>> media = {
        {"all", ""}, {"photos", " AND fileName LIKE 'IMG%'"}, {"videos", " AND fileName LIKE 'CLIP%'"}};
    const auto expected = [&](const std::string& order, const std::string& only) {
        const auto ids = run.sql("SELECT count(*) || ' ' || group_concat(id) FROM (SELECT id FROM photo "
                                 "WHERE processingState = 4" + only + " ORDER BY " + order + ")");
        return ids.empty() ? std::string() : ids.front();
    };

    LineProgram device(QStringLiteral(PAXELLON_REMOTE_CLIENT_PROGRAM), {}, deviceHome);
    device.waitForLine("state connected");
    for (const auto& [sort, order] : sorts) {
        for (const auto& [filter, only] : media) {
            SCOPED_TRACE(sort + " " + filter);
            device.send("scroll " + sort + " " + filter);
            const std::string seen = device.waitForLine("scrolled ", 120s);
            EXPECT_EQ(seen, expected(order, only));
        }
    }
    EXPECT_TRUE(expected("id", "").starts_with("2403 "));
    EXPECT_EQ(device.seen().find("error"), std::string::npos) << device.seen();
    EXPECT_EQ(device.quit(), 0);

    LineProgram overRelay(QStringLiteral(PAXELLON_REMOTE_CLIENT_PROGRAM), {QStringLiteral("--address-closed")},
                          deviceHome);
    EXPECT_TRUE(overRelay.waitForLine("transport ", 120s).starts_with("relay")) << overRelay.seen();
    overRelay.waitForLine("state connected");
    overRelay.send("scroll nameZA all");
    EXPECT_EQ(overRelay.waitForLine("scrolled ", 180s), expected("fileName DESC, id DESC", ""));
    EXPECT_EQ(overRelay.quit(), 0);
    EXPECT_EQ(run.stop(), 0);
    removeDeviceHome(deviceHome);
}

// A device keeping the host's library open newest first: a photo the host's
// owner adds to the archive's folder and scans in arrives on the device
// without the device asking, first, where the host lists it, with the rows
// it showed after it in their order, and the device's total becomes the
// host's count once the host has catalogued it. Faults caught: a library
// change never announced, an event held back and never sent, a count that
// stays at what it was while the photo was still being processed, a new
// photo put after the rows shown where the host lists it first.
TEST(AppRemoteHostPeersTests, HostAdditionsArriveOnADeviceByQuietRefresh) {
    const fs::path deviceHome = freshDeviceHome("watcher");
    pax::kittest::FakeRelay relay;
    LibraryAppRun run(pairedBeforehand(deviceHome, relay.origin(),
                                       {.name = "Trips", .root = "Photos/Trips", .photos = 3}, true));
    run.sidebarShown();
    const auto newestFirst = [&] {
        const auto ids = run.sql("SELECT count(*) || ' ' || group_concat(id) FROM (SELECT id FROM photo "
                                 "WHERE processingState = 4 ORDER BY capturedAt DESC, id DESC)");
        return ids.empty() ? std::string() : ids.front();
    };
    ASSERT_TRUE(eventually([&] { return newestFirst().starts_with("3 "); }, 120s)) << newestFirst();

    LineProgram device(QStringLiteral(PAXELLON_REMOTE_CLIENT_PROGRAM), {}, deviceHome);
    device.waitForLine("state connected");
    device.send("watch captureNewest");
    const std::string before = newestFirst();
    EXPECT_EQ(device.waitForLine("watched 3 " + before), "") << device.seen();

    // A photo of its own colour, taken after every other: the newest.
    QImage added(96, 64, QImage::Format_RGB32);
    added.fill(QColor(20, 160, 90));
    const fs::path addedFile = run.home() / "Photos/Trips/ADDED_1.jpg";
    ASSERT_TRUE(added.save(QString::fromStdString(addedFile.string()), "JPEG"));
    run.chooseFromRowMenu("Trips", "Scan for New Files");
    ASSERT_TRUE(eventually([&] { return newestFirst().starts_with("4 "); }, 120s)) << newestFirst();
    const std::string addedID = run.sql("SELECT id FROM photo WHERE fileName = 'ADDED_1.jpg'").at(0);
    ASSERT_TRUE(newestFirst().starts_with("4 " + addedID + ",")) << newestFirst();
    const std::string after = "4 " + addedID + "," + before.substr(2);
    EXPECT_EQ(after, newestFirst());
    EXPECT_EQ(device.waitForLine("watched 4 " + after, 120s), "") << device.seen();
    EXPECT_EQ(device.seen().find("error"), std::string::npos) << device.seen();
    EXPECT_EQ(device.quit(), 0);
    EXPECT_EQ(run.stop(), 0);
    removeDeviceHome(deviceHome);
}

// The ids of the host's own answer to a search ("search.text" or
// "search.image" with that body), asked through the request tool.
std::string hostAnswer(const fs::path& deviceHome, const std::string& op, const pax::Bytes& body) {
    const fs::path scratch = deviceHome / "tool";
    fs::create_directories(scratch);
    const QString asked = QString::fromStdString((scratch / "asked.json").string());
    const QString answer = QString::fromStdString((scratch / "answer").string());
    {
        QFile file(asked);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw std::runtime_error("no request file");
        file.write(reinterpret_cast<const char*>(body.data()), static_cast<qint64>(body.size()));
    }
    LineProgram tool(QStringLiteral(PAXELLON_REMOTE_REQUEST_TOOL),
                     {QStringLiteral("--vault"), QString::fromStdString((deviceHome / "tool-vault").string()),
                      QStringLiteral("--op"), QString::fromStdString(op), QStringLiteral("--body"), asked,
                      QStringLiteral("--save"), answer},
                     scratch);
    if (tool.waitForEnd() != 0 || tool.seen().find("status 200") == std::string::npos)
        throw std::runtime_error("the host did not answer " + op + ":\n" + tool.seen());
    const std::string bytes = fileText(answer.toStdString());
    std::string ids;
    for (const auto& hit : pax::ScoredIDDTO::decodeList(std::string_view(bytes)))
        ids += (ids.empty() ? "" : ",") + std::to_string(hit.id);
    return ids;
}

// "found snapshot SNAPSHOT VIEW TOTAL IDS" from the device, in its parts.
struct SnapshotFound {
    std::string snapshot;
    std::string view;
    std::string ids;
};

SnapshotFound snapshotFound(const std::string& line) {
    const QStringList words = QString::fromStdString(line).split(QLatin1Char(' '));
    if (words.size() < 4 || words[0] != QStringLiteral("snapshot"))
        throw std::runtime_error("not a snapshot search: " + line);
    return {words[1].toStdString(), words[2].toStdString(), words.size() > 4 ? words[4].toStdString() : ""};
}

// The application's greeting offers search snapshots: a device's text search
// lives in a snapshot on the host, its rows those of the host's own answer
// to the same search, directly and through the relay. Find by Photo with a
// camera's JPEG (larger than a query may be, so the device makes a smaller
// one) sends the JPEG its subject names: the host logs the digest of the
// bytes it received, equal to the subject and to sha256sum of what the device
// prepared, and the device shows the host's own answer to those bytes; a
// stricter relevance refines that snapshot (the same snapshot, a new view,
// the host's answer at the new relevance). Faults caught: a search that
// bypasses the host's snapshot, a cut or order of the device's own, a
// relevance change that opens a new snapshot or cuts nothing, a subject
// digest of the file chosen rather than of the bytes sent.
TEST(AppRemoteHostPeersTests,
     SearchesFromADeviceLiveInTheHostsSnapshotsAndFindByPhotoSendsTheBytesItsSubjectNames) {
    const fs::path deviceHome = freshDeviceHome("searcher");
    pax::kittest::FakeRelay relay;
    constexpr int photos = 30;
    LibraryAppRun::Options options = pairedBeforehand(
        deviceHome, relay.origin(), {.name = "Trips", .root = "Photos/Trips", .photos = photos}, true);
    // The tiny image–text model: photos get embeddings, so text and photos find them by likeness too.
    options.library.withModel = true;
    options.environment = stampedLog({"paxellon.remotehost"});
    LibraryAppRun run(std::move(options));
    run.sidebarShown();
    const auto embedded = [&] { return run.sql("SELECT count(*) FROM photo WHERE embedding IS NOT NULL"); };
    ASSERT_TRUE(
        eventually([&] { return embedded() == std::vector<std::string>{std::to_string(photos)}; }, 180s))
        << embedded().front() << "\n"
        << run.app().output();

    LineProgram device(QStringLiteral(PAXELLON_REMOTE_CLIENT_PROGRAM), {}, deviceHome);
    device.waitForLine("state connected");
    // File names IMG_1010 … IMG_1019 match, listed Z to A.
    pax::SearchRequestDTO text;
    text.query = "IMG_101";
    text.limit = 1000;
    text.sort = pax::PhotoSortDTO::nameZA;
    text.relevance = 0.6;
    const std::string textAnswer =
        hostAnswer(deviceHome, "search.text", pax::RemoteProtocol::encodeBody(text));
    device.send("find nameZA 0.6 IMG_101");
    const SnapshotFound byText = snapshotFound(device.waitForLine("found ", 120s));
    EXPECT_EQ(byText.ids, textAnswer) << device.seen();
    EXPECT_TRUE(
        textAnswer.starts_with(run.sql("SELECT id FROM photo WHERE fileName = 'IMG_1019.jpg'").at(0) + ","))
        << textAnswer;

    // Find by Photo with a camera's JPEG.
    const fs::path camera = fixturePath("Indexing/camera/DSCN0010.jpg");
    const fs::path prepared = deviceHome / "prepared.jpg";
    const double asked = monotonicSeconds();
    device.send("find-photo " + camera.string() + " " + prepared.string());
    const std::string subject = device.waitForLine("subject ", 120s);
    const SnapshotFound byPhoto = snapshotFound(device.waitForLine("found ", 120s));
    const auto digest = runTool(QStringLiteral("sha256sum"), {QString::fromStdString(prepared.string())});
    ASSERT_EQ(digest.exitCode, 0) << digest.output;
    EXPECT_EQ(subject, digest.output.substr(0, 64));
    const auto received = [&] {
        return linesStarting(logLines(run.app().output(), "paxellon.remotehost"), "image query ", asked);
    };
    ASSERT_TRUE(eventually([&] { return !received().empty(); })) << run.app().output();
    ASSERT_EQ(received().size(), 1u) << run.app().output();
    EXPECT_EQ(received().front().text,
              "image query bytes=" + std::to_string(fs::file_size(prepared)) + " sha256=" + subject);
    EXPECT_LE(fs::file_size(prepared), 32'768u);
    EXPECT_GT(QImage(QString::fromStdString(prepared.string()), "JPEG").width(), 0);
    pax::ImageSearchRequestDTO image;
    const std::string bytes = fileText(prepared);
    image.jpeg = pax::Bytes(bytes.begin(), bytes.end());
    image.limit = 5000;
    image.sort = pax::PhotoSortDTO::nameZA;
    image.relevance = 0.6;
    EXPECT_EQ(byPhoto.ids, hostAnswer(deviceHome, "search.image", pax::RemoteProtocol::encodeBody(image)))
        << device.seen();

    // A stricter relevance: the host cuts the snapshot it keeps again.
    device.send("relevance 0.9");
    const SnapshotFound refined = snapshotFound(device.waitForLine("found ", 120s));
    EXPECT_EQ(refined.snapshot, byPhoto.snapshot);
    EXPECT_NE(refined.view, byPhoto.view);
    image.relevance = 0.9;
    const std::string strictAnswer =
        hostAnswer(deviceHome, "search.image", pax::RemoteProtocol::encodeBody(image));
    EXPECT_EQ(refined.ids, strictAnswer) << device.seen();
    EXPECT_FALSE(strictAnswer.empty());
    EXPECT_NE(strictAnswer, byPhoto.ids) << "the relevance moved no photo in or out";
    EXPECT_EQ(device.seen().find("error"), std::string::npos) << device.seen();
    EXPECT_EQ(device.quit(), 0);

    // Through the relay the same search lives in a snapshot of its own.
    LineProgram overRelay(QStringLiteral(PAXELLON_REMOTE_CLIENT_PROGRAM),
                          {QStringLiteral("--address-closed")}, deviceHome);
    EXPECT_TRUE(overRelay.waitForLine("transport ", 120s).starts_with("relay")) << overRelay.seen();
    overRelay.waitForLine("state connected");
    overRelay.send("find nameZA 0.6 IMG_101");
    const SnapshotFound relayed = snapshotFound(overRelay.waitForLine("found ", 120s));
    EXPECT_EQ(relayed.ids, textAnswer) << overRelay.seen();
    EXPECT_NE(relayed.snapshot, byText.snapshot);
    EXPECT_EQ(overRelay.quit(), 0);
    EXPECT_EQ(run.stop(), 0);
    removeDeviceHome(deviceHome);
}

// A device showing the host's library in a browse model and a search's
// results in a search model; the host's owner removes it in Settings >
// Remote Access. The host closes its sessions and refuses it when it dials
// again; the device empties both models (no rows, no total, no results) and
// stands refused with the sentence that tells the user why. Faults caught: a
// removal that leaves the device's session open, a 403 read as a dropped
// connection (reconnecting for ever, the old rows still shown), a model that
// never hears that access is gone.
TEST(AppRemoteHostPeersTests, ADeviceTheOwnerRemovesEmptiesItsBrowseAndSearchModels) {
    const fs::path deviceHome = freshDeviceHome("removed");
    pax::kittest::FakeRelay relay;
    LibraryAppRun run(pairedBeforehand(deviceHome, relay.origin(),
                                       {.name = "Trips", .root = "Photos/Trips", .photos = 3, .videos = 1}, true));
    run.sidebarShown();
    const auto ids = [&](const std::string& only) {
        const auto found = run.sql("SELECT count(*) || ' ' || group_concat(id) FROM (SELECT id FROM photo "
                                   "WHERE processingState = 4" + only + " ORDER BY capturedAt DESC, id DESC)");
        return found.empty() ? std::string() : found.front();
    };
    ASSERT_TRUE(eventually([&] { return ids("").starts_with("4 "); }, 120s)) << ids("");

    LineProgram device(QStringLiteral(PAXELLON_REMOTE_CLIENT_PROGRAM), {}, deviceHome);
    const std::string fingerprint = device.waitForLine("identity ");
    ASSERT_FALSE(fingerprint.empty());
    device.waitForLine("state connected");
    device.send("watch captureNewest");
    const std::string all = ids("");
    EXPECT_EQ(device.waitForLine("watched 4 " + all), "") << device.seen();
    // By file name: the three photos and not the clip, whatever their rank.
    device.send("watch-search IMG");
    const std::string found = device.waitForLine("searched 3 3 ", 120s);
    const auto sorted = [](const std::string& list) {
        QStringList items = QString::fromStdString(list).split(QLatin1Char(','));
        items.sort();
        return items.join(QLatin1Char(',')).toStdString();
    };
    const std::string photos = ids(" AND fileName LIKE 'IMG%'");
    EXPECT_EQ(sorted(found), sorted(photos.substr(2))) << device.seen();

    // The owner removes the device: its row's Remove (the request tool has a
    // row too), then the alert's.
    const QString settings = run.openSettings("Remote Access");
    const auto rowRemove = [&](const AccessibleTree& tree) -> const AccessibleNode* {
        bool inRow = false;
        for (const auto& node : tree.nodes) {
            if (node.name.starts_with(fingerprint))
                inRow = true;
            else if (inRow && node.role == "push button" && node.name == "Remove")
                return &node;
        }
        return nullptr;
    };
    auto tree = run.scrollTo(settings, rowRemove);
    clickAt(run.display(), rowRemove(tree)->extents.center());
    const auto confirmation = [](const AccessibleTree& tree) {
        return tree.findInAlert("push button", "Remove");
    };
    tree = run.waitFor([&](const AccessibleTree& tree) { return confirmation(tree) != nullptr; });
    const QImage asked = run.shotOf(settings, "remove-device");
    if (const QString folder = qEnvironmentVariable("PAXELLON_VIEW_SHOTS"); !folder.isEmpty())
        asked.save(folder + "/app-remove-device.png");
    clickAt(run.display(), confirmation(tree)->extents.center());
    // Its row goes; the request tool's stays.
    tree = run.waitFor([&](const AccessibleTree& tree) {
        const bool listed = std::any_of(tree.nodes.begin(), tree.nodes.end(), [&](const AccessibleNode& node) {
            return node.name.starts_with(fingerprint);
        });
        return !listed && confirmation(tree) == nullptr &&
               std::any_of(tree.nodes.begin(), tree.nodes.end(),
                           [](const AccessibleNode& node) { return node.name == "Request Tool"; });
    });

    // The device, in the order it empties: its models, then its state.
    EXPECT_EQ(device.waitForLine("watched 0 -", 120s), "") << device.seen();
    EXPECT_EQ(device.waitForLine("searched 0 0"), "") << device.seen();
    EXPECT_EQ(device.waitForLine("state denied"), "(accessRemoved)") << device.seen();
    const std::string why = device.waitForLine("denied ");
    EXPECT_TRUE(why.starts_with("This computer was removed from ")) << why;
    EXPECT_TRUE(why.ends_with(". To use it again, pair with a fresh link from the computer.")) << why;
    EXPECT_EQ(device.quit(), 0);
    EXPECT_EQ(run.stop(), 0);
    removeDeviceHome(deviceHome);
}

// A device in America/Santiago, where the clocks skip from the midnight that
// begins a September Sunday to one o'clock, filters by capture date one day
// at a time around three such changes. The bounds its pages carry are the
// day's first instant and the last one before the next day begins, as
// Python's zoneinfo works them out; and the rows it gets are those the host's
// library holds between those bounds, by sqlite3, where a photo lies on every
// bound and a millisecond before it. Faults caught: a day taken as 24 hours
// from its start (the short day then reaches an hour into the next), bounds
// worked out in UTC or the host's zone, an end bound rounded up to the next
// day's first instant.
TEST(AppRemoteHostPeersTests, CaptureDateBoundsOnADeviceAcrossAMidnightTheClocksSkip) {
    const fs::path deviceHome = freshDeviceHome("santiago");
    const QString zone = QStringLiteral("America/Santiago");
    // Per day: two chosen instants of it (18:00 and 06:00 there), its bounds as
    // seconds since 1970, its length in hours, and the database texts of the
    // millisecond before its first instant, that instant, its last
    // millisecond and the next day's first.
    const QString script = QStringLiteral(
        "import math, sys\n"
        "from datetime import date, datetime, time, timedelta, timezone\n"
        "from zoneinfo import ZoneInfo\n"
        "z = ZoneInfo(sys.argv[1])\n"
        "first = lambda d: datetime.combine(d, time(0), tzinfo=z).timestamp()\n"
        "at = lambda d, h: datetime.combine(d, time(h), tzinfo=z).timestamp()\n"
        "text = lambda ms: datetime.fromtimestamp(ms // 1000, timezone.utc).strftime('%Y-%m-%d %H:%M:%S') "
        "+ '.%03d' % (ms % 1000)\n"
        "for day in sys.argv[2:]:\n"
        "    d = date.fromisoformat(day)\n"
        "    start, following = first(d), first(d + timedelta(days=1))\n"
        "    s, n = round(start * 1000), round(following * 1000)\n"
        "    print('|'.join([day, repr(at(d, 18)), repr(at(d, 6)), repr(start), "
        "repr(math.nextafter(following, -math.inf)), str((n - s) // 3600000), text(s - 1), text(s), "
        "text(n - 1), text(n)]))\n");
    // The changes of 2022, 2023 and 2024 with the days either side.
    const QStringList days{"2022-09-10", "2022-09-11", "2022-09-12", "2023-09-02", "2023-09-03",
                           "2023-09-04", "2024-09-07", "2024-09-08", "2024-09-09"};
    const auto worked = runTool(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script, zone} + days);
    ASSERT_EQ(worked.exitCode, 0) << worked.output;
    struct Day {
        std::string name, after, before, start, end, hours;
        std::array<std::string, 4> around;
    };
    std::vector<Day> read;
    std::set<std::string> capturedAt;
    for (const QString& line : QString::fromStdString(worked.output).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('|'));
        ASSERT_EQ(fields.size(), 10) << worked.output;
        Day day{fields[0].toStdString(), fields[1].toStdString(), fields[2].toStdString(),
                fields[3].toStdString(), fields[4].toStdString(), fields[5].toStdString(), {}};
        for (int i = 0; i < 4; ++i) capturedAt.insert(day.around[i] = fields[6 + i].toStdString());
        read.push_back(std::move(day));
    }
    ASSERT_EQ(read.size(), std::size_t(days.size())) << worked.output;
    // The middle day of each three is the one whose midnight never comes: 23 hours long.
    for (std::size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(read[i].hours, i % 3 == 1 ? "23" : "24") << read[i].name;
    ASSERT_EQ(capturedAt.size(), 24u);

    // The library's photos taken at those instants, and two taken lately.
    pax::kittest::FakeRelay relay;
    LibraryAppRun::Options options = pairedBeforehand(
        deviceHome, relay.origin(), {.name = "Trips", .root = "Photos/Trips", .photos = 26}, true);
    options.moreHome = [pair = options.moreHome, capturedAt](const fs::path& home) {
        pair(home);
        // A millisecond apart, the photos either side of a bound would be one burst's stack.
        QSettings(QString::fromStdString((home / ".config/Paxellon/Paxellon.ini").string()), QSettings::IniFormat)
            .setValue(QStringLiteral("burstStacking"), false);
        std::string statements;
        int index = 1;
        for (const std::string& when : capturedAt)
            statements += "UPDATE photo SET capturedAt = '" + when + "' WHERE fileName = 'IMG_" +
                          std::to_string(1000 + index++) + ".jpg';";
        const auto updated = runTool(
            QStringLiteral("sqlite3"), {QString::fromStdString((home / ".local/share/Drevan/index.sqlite").string()),
                                        QString::fromStdString(statements)});
        if (updated.exitCode != 0) throw std::runtime_error("sqlite3 failed: " + updated.output);
    };
    LibraryAppRun run(std::move(options));
    run.sidebarShown();
    const auto catalogued = [&] { return run.sql("SELECT count(*) FROM photo WHERE processingState = 4"); };
    ASSERT_TRUE(eventually([&] { return catalogued() == std::vector<std::string>{"26"}; }, 120s))
        << catalogued().front();

    LineProgram device(QStringLiteral(PAXELLON_REMOTE_CLIENT_PROGRAM), {}, deviceHome, LineProgram::Layout::plain,
                       {{QStringLiteral("TZ"), zone}});
    device.waitForLine("state connected");
    for (const Day& day : read) {
        SCOPED_TRACE(day.name);
        device.send("scroll captureOldest all " + day.after + " " + day.before);
        const QStringList bounds = QString::fromStdString(device.waitForLine("bounds ")).split(QLatin1Char(' '));
        ASSERT_EQ(bounds.size(), 2) << device.seen();
        // Both exact to the bit: the printed forms round-trip.
        EXPECT_EQ(std::stod(bounds[0].toStdString()), std::stod(day.start))
            << "device " << bounds[0].toStdString() << ", zoneinfo " << day.start;
        EXPECT_EQ(std::stod(bounds[1].toStdString()), std::stod(day.end))
            << "device " << bounds[1].toStdString() << ", zoneinfo " << day.end;
        // The host stores milliseconds: its last millisecond is the day's last.
        const auto inside = run.sql("SELECT count(*) || ' ' || group_concat(id) FROM (SELECT id FROM photo "
                                    "WHERE processingState = 4 AND capturedAt >= '" + day.around[1] +
                                    "' AND capturedAt <= '" + day.around[2] + "' ORDER BY capturedAt, id)");
        ASSERT_FALSE(inside.empty());
        // The photos on its first instant and its last millisecond, not those just outside.
        EXPECT_TRUE(inside.front().starts_with("2 ")) << inside.front();
        EXPECT_EQ(device.waitForLine("scrolled ", 120s), inside.front());
    }
    EXPECT_EQ(device.seen().find("error"), std::string::npos) << device.seen();
    EXPECT_EQ(device.quit(), 0);
    EXPECT_EQ(run.stop(), 0);
    removeDeviceHome(deviceHome);
}

// The application killed part way through a large original and started again:
// the device's download goes on from its partial file and ends equal. Each of
// the device's transfer and playback connections is its own and closes once its
// user has nothing more to move, while its library and media connections stay.
TEST(AppRemoteHostPeersTests, AHostKilledMidFileResumesTheDownloadAndIdleTransferConnectionsClose) {
    const fs::path deviceHome = freshDeviceHome("resume");
    pax::kittest::FakeRelay relay;
    LibraryAppRun::Options options = pairedBeforehand(deviceHome, relay.origin());
    // CLIP_2 is long enough on the wire to be cut part way.
    options.library.archives = {
        {.name = "Trips", .root = "Photos/Trips", .videos = 2, .lastClipPadding = 256 << 20}};
    LibraryAppRun run(options);
    run.sidebarShown();
    const int port =
        QSettings(QString::fromStdString((run.home() / ".config/Paxellon/Paxellon.ini").string()),
                  QSettings::IniFormat)
            .value(QStringLiteral("remoteHostPort"))
            .toInt();
    ASSERT_GT(port, 0);
    const fs::path clip = run.home() / "Photos/Trips/CLIP_2.mp4";
    const auto size = std::int64_t(fs::file_size(clip));
    const std::string original = sha256Of(clip);
    const std::string clipID = run.sql("select id from photo where fileName = 'CLIP_2.mp4'").at(0);

    LineProgram device(QStringLiteral(PAXELLON_REMOTE_CLIENT_PROGRAM), {}, deviceHome);
    device.waitForLine("state connected");
    device.send("browse");
    ASSERT_EQ(device.waitForLine("browse "), "2") << device.seen();
    // The library and media connections.
    std::multiset<int> kept;
    ASSERT_TRUE(eventually([&] {
        kept = devicePorts(port, "established");
        return kept.size() == 2;
    })) << kept.size();

    // A clip played into the cache: its playback connection closes once the clip is whole.
    std::multiset<int> closedBefore = devicePorts(port, "time-wait");
    device.send("video CLIP_1.mp4");
    device.waitForLine("video playing ");
    device.waitForLine("video complete");
    const auto closedSince = [&](const std::multiset<int>& before) {
        // Both ends wait there when both closed at once: a connection is its device port.
        std::set<int> fresh;
        for (const int each : devicePorts(port, "time-wait"))
            if (!before.contains(each) && !kept.contains(each)) fresh.insert(each);
        return fresh.size();
    };
    EXPECT_TRUE(eventually(
        [&] { return devicePorts(port, "established") == kept && closedSince(closedBefore) == 1; }, 30s))
        << devicePorts(port, "established").size() << " open, " << closedSince(closedBefore) << " closed";
    device.send("video-stop");
    device.waitForLine("video stopped");

    // The download, cut by the application's death: the device is held still
    // as soon as bytes arrive, so that the cut falls part way.
    const fs::path transfers = deviceHome / "data/Paxellon/RemoteClient/Transfers";
    const auto partialFile = [&]() -> fs::path {
        std::error_code ignored;
        for (const auto& folder : fs::directory_iterator(transfers, ignored))
            if (fs::exists(folder.path() / (clipID + ".mp4.part")))
                return folder.path() / (clipID + ".mp4.part");
        return {};
    };
    const auto partialSize = [&] {
        const fs::path found = partialFile();
        std::error_code missing;
        const auto bytes = found.empty() ? 0 : fs::file_size(found, missing);
        return missing ? std::int64_t(0) : std::int64_t(bytes);
    };
    const std::string download = "download " + clipID + " CLIP_2.mp4 " + std::to_string(size);
    device.send(download);
    EXPECT_EQ(device.waitForLine("fetch " + clipID + " "), "0");
    for (const auto until = std::chrono::steady_clock::now() + 60s;
         partialSize() == 0 && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(1ms);
    ASSERT_GT(partialSize(), 0) << device.seen();
    ASSERT_EQ(::kill(pid_t(device.processId()), SIGSTOP), 0);
    EXPECT_LT(partialSize(), size);
    // Library, media and the transfer connection of its own.
    EXPECT_EQ(devicePorts(port, "established").size(), 3u);
    run.kill();
    ASSERT_EQ(::kill(pid_t(device.processId()), SIGCONT), 0);
    EXPECT_EQ(device.waitForLine("download " + clipID + " failed", 60s),
              " The connection dropped. What arrived is kept, so this can carry on later.");
    const std::int64_t cut = partialSize();
    ASSERT_GT(cut, 0);
    ASSERT_LT(cut, size);
    EXPECT_FALSE(fs::exists(partialFile().replace_extension()));

    // Started again on the same home and port: the device reconnects and the
    // download asks for the rest only, which the application sends.
    run.relaunch();
    // The session may have found the application again by itself: only a
    // connection after this new cycle began carries the download.
    device.send("connect");
    device.waitForLine("state connecting");
    device.waitForLine("state connected", 180s);
    ASSERT_TRUE(eventually([&] {
        kept = devicePorts(port, "established");
        return kept.size() == 2;
    })) << kept.size();
    closedBefore = devicePorts(port, "time-wait");
    device.send(download);
    EXPECT_EQ(device.waitForLine("fetch " + clipID + " "), std::to_string(cut));
    const fs::path landed = device.waitForLine("downloaded " + clipID + " ", 180s);
    EXPECT_EQ(fs::file_size(landed), std::uintmax_t(size));
    EXPECT_EQ(sha256Of(landed), original);
    EXPECT_TRUE(partialFile().empty());
    // Nothing more to move: the transfer connection closes, the others stay.
    EXPECT_TRUE(eventually(
        [&] { return devicePorts(port, "established") == kept && closedSince(closedBefore) == 1; }, 30s))
        << devicePorts(port, "established").size() << " open, " << closedSince(closedBefore) << " closed";
    EXPECT_EQ(device.quit(), 0);
    EXPECT_EQ(run.stop(), 0);
    removeDeviceHome(deviceHome);
}

}  // namespace
