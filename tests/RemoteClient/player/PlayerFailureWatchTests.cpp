// The failure watch over the platform player (QtMultimedia on its FFmpeg
// backend) on clips made by ffmpeg, from files and from a loopback HTTP
// server that can answer, refuse, miss, cut or stall.

#include "RemoteClient/PlayerFailureWatch.h"

#include "support/Eventually.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QMediaPlayer>
#include <QProcess>
#include <QTcpServer>
#include <QUrl>
#include <QVideoSink>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace pax {
namespace {

using testing::eventually;

const bool ffmpegBackend = [] {
    setenv("QT_MEDIA_BACKEND", "ffmpeg", 1);
    return true;
}();

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

// Serves the folder on 127.0.0.1: a missing name is 404; "/cut/<name>"
// announces the whole length but closes after a third; "/stall/<name>" sends
// a third, waits two seconds, then the rest. Prints its port.
constexpr const char* serverScript = R"(
import os, socket, sys, threading, time
folder = sys.argv[1]
listener = socket.socket()
listener.bind(('127.0.0.1', 0))
listener.listen(16)
print(listener.getsockname()[1], flush=True)
def serve(conn):
    try:
        request = conn.recv(65536).decode('latin-1')
        path = request.split(' ')[1]
        mode, _, name = path.lstrip('/').rpartition('/')
        file = os.path.join(folder, os.path.basename(name))
        if not os.path.isfile(file):
            conn.sendall(b'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n')
            return
        data = open(file, 'rb').read()
        conn.sendall(b'HTTP/1.1 200 OK\r\nContent-Type: video/mp4\r\nConnection: close\r\n'
                     b'Content-Length: %d\r\n\r\n' % len(data))
        third = len(data) // 3
        if mode == 'cut':
            conn.sendall(data[:third])
        elif mode == 'stall':
            conn.sendall(data[:third]); time.sleep(2); conn.sendall(data[third:])
        else:
            conn.sendall(data)
    except OSError:
        pass
    finally:
        conn.close()
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
)";

class PlayerFailureWatchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder = new std::filesystem::path(testing::makeScratchFolder("paxellon-watch-"));
        const std::string f = folder->string();
        // Four seconds of picture and sound.
        run("ffmpeg -y -loglevel error -f lavfi -i testsrc=s=320x240:r=25:d=4 -f lavfi -i sine=d=4 "
            "-c:v libx264 -pix_fmt yuv420p -c:a aac -movflags +faststart " +
            f + "/good.mp4");
        // A container holding only a subtitle: it loads, with nothing to play.
        std::ofstream(*folder / "s.srt") << "1\n00:00:00,000 --> 00:00:01,000\nhello\n\n";
        run("ffmpeg -y -loglevel error -i " + f + "/s.srt -c:s srt " + f + "/nostreams.mkv");
        std::mt19937 random(11);
        std::string noise(300'000, '\0');
        for (char& byte : noise) byte = static_cast<char>(random());
        std::ofstream(*folder / "noise.mp4", std::ios::binary) << noise;
        std::ofstream(*folder / "server.py") << serverScript;

        server = new QProcess;
        server->start("/usr/bin/python3", {QString::fromStdString(f + "/server.py"), QString::fromStdString(f)});
        ASSERT_TRUE(server->waitForReadyRead(10'000));
        port = server->readLine().trimmed().toInt();
        ASSERT_GT(port, 0);
    }

    static void TearDownTestSuite() {
        server->kill();
        server->waitForFinished();
        delete server;
        std::filesystem::remove_all(*folder);
        delete folder;
    }

    static QUrl file(const char* name) {
        return QUrl::fromLocalFile(QString::fromStdString((*folder / name).string()));
    }
    static QUrl http(const QString& path) {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(port).arg(path));
    }

    // A port nothing listens on.
    static int closedPort() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost);
        return probe.serverPort();
    }

    static inline std::filesystem::path* folder = nullptr;
    static inline QProcess* server = nullptr;
    static inline int port = 0;
};

// A player with a sink, watched from before its source is set, as the clip
// player wires it.
struct Watched {
    QMediaPlayer player;
    QVideoSink sink;
    int failures = 0;
    int errors = 0;
    std::unique_ptr<PlayerFailureWatch> watch;

    explicit Watched(const QUrl& url) {
        player.setVideoSink(&sink);
        QObject::connect(&player, &QMediaPlayer::errorOccurred, &player, [this](QMediaPlayer::Error error) {
            if (error != QMediaPlayer::NoError) errors += 1;
        });
        watch = std::make_unique<PlayerFailureWatch>(&player, [this] { failures += 1; });
        player.setSource(url);
        player.play();
    }
    bool ended() const { return player.mediaStatus() == QMediaPlayer::EndOfMedia; }
};

TEST_F(PlayerFailureWatchTest, ReportsWhatTheClipCannotPlayButNotWhatTheNetworkLost) {
    enum class Outcome { playsToEnd, reported, networkFailure };
    struct Case {
        const char* name;
        QUrl url;
        Outcome outcome;
    };
    const Case cases[] = {
        {"an H.264 clip", file("good.mp4"), Outcome::playsToEnd},
        {"bytes no decoder knows", file("noise.mp4"), Outcome::reported},
        {"a file with neither picture nor sound", file("nostreams.mkv"), Outcome::reported},
        {"an H.264 clip over HTTP", http("good.mp4"), Outcome::playsToEnd},
        {"a stream that stalls and comes back", http("stall/good.mp4"), Outcome::playsToEnd},
        {"undecodable bytes over HTTP", http("noise.mp4"), Outcome::reported},
        {"nothing there over HTTP", http("missing.mp4"), Outcome::networkFailure},
        {"a refused connection", QUrl(QStringLiteral("http://127.0.0.1:%1/good.mp4").arg(closedPort())),
         Outcome::networkFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Watched watched(c.url);
        switch (c.outcome) {
            case Outcome::playsToEnd:
                ASSERT_TRUE(eventually([&] { return watched.ended() || watched.failures > 0; }));
                EXPECT_EQ(watched.failures, 0);
                EXPECT_EQ(watched.errors, 0);
                break;
            case Outcome::reported:
                ASSERT_TRUE(eventually([&] { return watched.failures > 0; }));
                // The error, the statuses after it and the ones after play() make one report.
                eventually([&] { return false; }, std::chrono::milliseconds(800));
                EXPECT_EQ(watched.failures, 1);
                EXPECT_TRUE(watched.watch->reported());
                break;
            case Outcome::networkFailure:
                ASSERT_TRUE(eventually([&] { return watched.errors > 0; }));
                ASSERT_TRUE(eventually([&] { return !watched.watch->probing(); }));
                eventually([&] { return false; }, std::chrono::milliseconds(300));
                EXPECT_EQ(watched.failures, 0);
                EXPECT_FALSE(watched.watch->reported());
                break;
        }
    }
}

// A transfer cut mid-file is the network's: the player plays what came and
// ends; nothing is reported.
TEST_F(PlayerFailureWatchTest, AStreamCutMidFileIsNotReported) {
    Watched watched(http("cut/good.mp4"));
    ASSERT_TRUE(eventually([&] { return watched.ended() || watched.failures > 0; }));
    ASSERT_TRUE(eventually([&] { return !watched.watch->probing(); }));
    eventually([&] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(watched.failures, 0);
}

// The state at creation counts: a player that failed before it was watched
// is reported, from the event loop rather than inside the constructor.
TEST_F(PlayerFailureWatchTest, APlayerThatFailedBeforeTheWatchIsReported) {
    QMediaPlayer player;
    player.setSource(file("noise.mp4"));
    ASSERT_NE(player.error(), QMediaPlayer::NoError);
    int failures = 0;
    PlayerFailureWatch watch(&player, [&] { failures += 1; });
    EXPECT_EQ(failures, 0);
    ASSERT_TRUE(eventually([&] { return failures > 0; }));
    EXPECT_EQ(failures, 1);
}

// A failure already on its way when the watch stops, or when it goes, calls
// nothing.
TEST_F(PlayerFailureWatchTest, AStoppedOrDroppedWatchReportsNothing) {
    for (const bool drop : {false, true}) {
        SCOPED_TRACE(drop ? "dropped" : "stopped");
        QMediaPlayer player;
        int failures = 0;
        auto watch = std::make_unique<PlayerFailureWatch>(&player, [&] { failures += 1; });
        player.setSource(file("noise.mp4"));  // fails inside, before the event loop runs
        ASSERT_NE(player.error(), QMediaPlayer::NoError);
        if (drop)
            watch.reset();
        else
            watch->stop();
        player.play();
        eventually([&] { return false; }, std::chrono::milliseconds(800));
        EXPECT_EQ(failures, 0);
    }
}

}  // namespace
}  // namespace pax
