// Serves a file through the loopback media server and prints its URL.
//
//   playback-test-server FILE
//       the file itself, whole
//   playback-test-server --clip FILE [--rate BYTES_PER_SECOND] [--cache FOLDER]
//       the file as a host's clip: a video centre fills it into a video cache
//       rooted at FOLDER (a new private folder when none is given) from a host
//       in this process that sends no faster than the rate (0 or none: as fast
//       as it can), and the player's URL serves the cache file while it grows
//
// Lines on standard output: "url <URL>"; for a clip also "cache <folder>" and
// "file <cache file>", then "complete" once the whole clip is in the cache, or
// "failed <text>". The program ends when its standard input closes, stopping
// the transfer and recording what arrived ("stopped"), or on SIGTERM.

#include "PacedFileHost.h"

#include "Playback/CacheFiles.h"
#include "Playback/LoopbackMediaServer.h"
#include "Playback/RemoteVideo.h"
#include "Playback/VideoCache.h"
#include "Playback/VideoCenter.h"

#include "PaxellonKit/Core/PhotoMessages.h"
#include "PaxellonKit/Core/RemoteJSON.h"
#include "Platform/NetworkPathSource.h"
#include "Shell/MacDescription.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace pax;

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The file as it is on disk, read where the server asks.
class FileSource final : public LoopbackMediaSource {
public:
    FileSource(std::string path, UniqueFd fd, std::int64_t length, std::string type)
        : path_(std::move(path)), fd_(std::move(fd)), length_(length), type_(std::move(type)) {}
    std::int64_t totalLength() const override { return length_; }
    std::string contentType() const override { return type_; }
    QCoro::Task<Bytes> read(std::int64_t from, std::int64_t count, CancellationToken token) override {
        token.throwIfCancelled();
        Bytes bytes(static_cast<std::size_t>(std::max<std::int64_t>(0, std::min(count, length_ - from))));
        if (bytes.empty()) co_return bytes;
        const ssize_t got = ::pread(fd_.get(), bytes.data(), bytes.size(), from);
        if (got < 0) throw FileSystemError("The file couldn't be read.", path_, errno, std::strerror(errno));
        bytes.resize(static_cast<std::size_t>(got));
        co_return bytes;
    }

private:
    std::string path_;
    UniqueFd fd_;
    std::int64_t length_;
    std::string type_;
};

std::string extensionOf(const std::filesystem::path& file) {
    const std::string extension = file.extension().string();
    return extension.empty() ? std::string() : extension.substr(1);
}

int usage() {
    std::fputs(
        "usage: playback-test-server FILE\n"
        "       playback-test-server --clip FILE [--rate BYTES_PER_SECOND] [--cache FOLDER]\n",
        stderr);
    return 2;
}

// Ends the program when standard input closes; `onEnd` runs first and calls
// `quit` once it is done.
void endWithStandardInput(QCoreApplication& app, std::function<void(std::function<void()>)> onEnd) {
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [notifier, onEnd] {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got > 0) return;
        notifier->setEnabled(false);
        onEnd([] { QCoreApplication::quit(); });
    });
}

QCoro::Task<> serveWhole(std::filesystem::path file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!fd || ::fstat(fd.get(), &status) != 0) {
        say("failed " + std::string(std::strerror(errno)));
        QCoreApplication::exit(1);
        co_return;
    }
    const std::string extension = extensionOf(file);
    auto source = std::make_shared<FileSource>(file.string(), std::move(fd), status.st_size,
                                               LoopbackMediaServer::contentType(extension));
    try {
        const QUrl url = co_await LoopbackMediaServer::shared().registerSource(source, extension);
        say("url " + url.toString().toStdString());
    } catch (const std::exception& error) {
        say(std::string("failed ") + error.what());
        QCoreApplication::exit(1);
    }
}

struct Clip {
    std::filesystem::path file;
    std::int64_t rate = 0;
    std::filesystem::path root;
};

int serveClip(QCoreApplication& app, const Clip& clip) {
    struct stat status {};
    if (::stat(clip.file.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        std::fprintf(stderr, "%s cannot be read\n", clip.file.c_str());
        return 1;
    }
    auto cache = std::make_shared<VideoCache>(VideoCacheLocation{clip.root}, VideoCache::standardLimit,
                                              VideoCache::Pressure::standard());
    static ManualNetworkPath network;
    const VideoTransfer::Fetch fetch = testing::pacedFileFetch(clip.file, clip.rate);
    VideoCenter::Hooks hooks;
    hooks.fetch = [fetch](VideoCache::Variant, std::int64_t, std::int64_t offset,
                          std::optional<std::int64_t> length, std::shared_ptr<RemoteBodySink> sink) {
        return fetch(offset, length, std::move(sink));
    };
    hooks.prepare = [](std::int64_t, CancellationToken) -> QCoro::Task<PlaybackStatusDTO> {
        PlaybackStatusDTO status;
        status.state = PlaybackStatusDTO::State::unsupported;
        co_return status;
    };
    hooks.describe = [](std::int64_t, CancellationToken) -> QCoro::Task<std::optional<MediaDescriptionDTO>> {
        co_return std::nullopt;
    };
    // A host that sends ranges, so the player may read ahead of the transfer.
    hooks.supportsPlayback = [] { return true; };
    hooks.isPhotosLibrary = [](const PhotoDTO&) { return false; };
    // Any 16 lower-case hexadecimal digits name the host.
    auto center =
        VideoCenter::make("0123456789abcdef", cache, network, std::move(hooks), localPlaybackCapabilities());

    PhotoDTO photo;
    photo.id = 1;
    photo.fileName = clip.file.filename().string();
    photo.fileExtension = extensionOf(clip.file);
    photo.fileSize = status.st_size;
    photo.fileModifiedAt = remoteDate(static_cast<double>(status.st_mtim.tv_sec));
    auto* video = new RemoteVideo(photo, center, &app);

    auto told = std::make_shared<bool>(false);
    QObject::connect(video, &RemoteVideo::phaseChanged, &app, [video, center, told, root = clip.root] {
        const RemoteVideoPhase& phase = video->phase();
        if (phase.which == RemoteVideoPhase::Case::failed ||
            phase.which == RemoteVideoPhase::Case::unsupported) {
            say("failed " + phase.text.toStdString());
            QCoreApplication::exit(1);
            return;
        }
        if (phase.which != RemoteVideoPhase::Case::playing || *told) return;
        *told = true;
        say("url " + phase.url.toString().toStdString());
        say("cache " + root.string());
        if (video->lease()) say("file " + video->lease()->file.string());
        if (center->completeOriginals().contains(video->photo().id)) say("complete");
    });
    QObject::connect(center.get(), &VideoCenter::completeOriginalsChanged, &app, [video, center, told] {
        if (*told && center->completeOriginals().contains(video->photo().id)) say("complete");
    });
    endWithStandardInput(app, [video, center](std::function<void()> quit) {
        video->stop();
        // The retired entry records what arrived; wait until no transfer runs.
        auto* poll = new QTimer(video);
        QObject::connect(poll, &QTimer::timeout, video, [center, quit, poll] {
            if (center->isTransferring()) return;
            poll->stop();
            say("stopped");
            QTimer::singleShot(200, quit);
        });
        poll->start(50);
    });
    video->start();
    return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    bool clipMode = false;
    Clip clip;
    std::optional<std::filesystem::path> file;
    std::optional<std::filesystem::path> cacheRoot;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--clip") {
            clipMode = true;
        } else if (argument == "--rate" && i + 1 < argc) {
            char* end = nullptr;
            clip.rate = std::strtoll(argv[++i], &end, 10);
            if (*end != '\0' || clip.rate < 0) return usage();
        } else if (argument == "--cache" && i + 1 < argc) {
            cacheRoot = argv[++i];
        } else if (!argument.starts_with("--") && !file) {
            file = std::filesystem::absolute(argument);
        } else {
            return usage();
        }
    }
    if (!file) return usage();
    if (!clipMode) {
        endWithStandardInput(app, [](std::function<void()> quit) { quit(); });
        serveWhole(*file);
        return app.exec();
    }
    clip.file = *file;
    if (cacheRoot) {
        clip.root = std::filesystem::absolute(*cacheRoot);
    } else {
        std::string pattern = (std::filesystem::temp_directory_path() / "paxellon-playback-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            std::perror("mkdtemp");
            return 1;
        }
        clip.root = std::filesystem::path(pattern) / "Videos";
    }
    return serveClip(app, clip);
}
