#pragma once

// A download manager whose host is the test: the original of each photo id,
// sent from the asked offset, a length the test may falsify, and gates that
// hold a photo's sending until the test opens them.

#include "SessionRig.h"

#include "RemoteClient/DownloadManager.h"

#include "support/Eventually.h"
#include "support/TestSupport.h"

#include "PaxellonKit/RemoteBody.h"
#include "Platform/Completion.h"

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace pax::testing {

namespace fs = std::filesystem;
using StageCase = DownloadManager::Stage::Case;

inline Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t((i * 31 + seed) & 0xFF);
    return bytes;
}

inline Bytes readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline PhotoDTO photoOf(std::int64_t id, std::string name, std::int64_t size, bool video = false) {
    PhotoDTO photo;
    photo.id = id;
    photo.fileName = std::move(name);
    photo.fileSize = size;
    if (video) photo.videoTimeSeconds = 3.0;
    return photo;
}

// A manager whose host is the test: the original of each photo id, sent from
// the asked offset, with a length the test may falsify.
struct ManagerRig {
    fs::path root = testing::makeScratchFolder("paxellon-transfers-");
    std::shared_ptr<testing::TestNetworkPath> network = std::make_shared<testing::TestNetworkPath>();
    std::optional<std::int64_t> free = std::int64_t(100'000'000'000);
    std::map<std::int64_t, Bytes> originals;
    std::optional<std::int64_t> announcedTotal;                  // a host that lies about the whole length
    std::optional<std::exception_ptr> failure;                   // thrown instead of sending
    std::vector<std::pair<std::int64_t, std::int64_t>> fetched;  // id, offset
    std::set<std::int64_t> held;                                 // sent only once their gate opens
    std::map<std::int64_t, std::shared_ptr<Completion<Done>>> gates;
    int idles = 0;
    std::shared_ptr<DownloadManager> manager;

    ManagerRig() { manager = make(root); }

    std::shared_ptr<DownloadManager> make(const fs::path& folder) {
        DownloadManager::Setup setup;
        setup.hostID = "host-1";
        setup.location.root = folder;
        setup.network = network;
        setup.fetch = [this](std::int64_t id, std::int64_t offset, std::shared_ptr<RemoteBodySink> sink,
                             CancellationToken) { return send(id, offset, std::move(sink)); };
        setup.onIdle = [this] { ++idles; };
        setup.availableCapacity = [this] { return free; };
        return std::make_shared<DownloadManager>(std::move(setup));
    }

    QCoro::Task<RemoteLibraryClient::OriginalInfo> send(std::int64_t id, std::int64_t offset,
                                                        std::shared_ptr<RemoteBodySink> sink) {
        fetched.emplace_back(id, offset);
        if (held.contains(id)) {
            auto gate = std::make_shared<Completion<Done>>();
            gates[id] = gate;
            co_await gate->take();
        }
        if (failure) {
            co_await sink->cancel();
            std::rethrow_exception(*failure);
        }
        const Bytes& whole = originals.at(id);
        const Bytes tail(whole.begin() + offset, whole.end());
        sink->expectBytes(std::int64_t(tail.size()));
        for (std::size_t at = 0; at < tail.size(); at += 65536)
            co_await sink->write(Bytes(tail.begin() + std::ptrdiff_t(at),
                                       tail.begin() + std::ptrdiff_t(std::min(tail.size(), at + 65536))));
        co_await sink->finish();
        RemoteLibraryClient::OriginalInfo info;
        info.totalLength = announcedTotal.value_or(std::int64_t(whole.size()));
        info.length = std::int64_t(tail.size());
        co_return info;
    }

    fs::path hostFolder() const { return root / "host-1"; }
    bool settles(std::int64_t id) {
        return eventually([&] {
            const auto job = manager->job(id);
            return job && !job->stage.is(StageCase::queued) && !job->stage.is(StageCase::running) &&
                   !manager->isRunning();
        });
    }
};

// A tmpfs of the test's own over `folder` (the suite runs as root), gone with
// the object; it can be turned read-only once the test has put files in it.
class ScratchMount {
public:
    ScratchMount(fs::path folder, const std::string& options) : folder_(std::move(folder)) {
        fs::create_directories(folder_);
        if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) != 0)
            throw std::runtime_error("mounting a tmpfs failed: " + std::string(std::strerror(errno)));
    }
    ~ScratchMount() { ::umount2(folder_.c_str(), MNT_DETACH); }
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;
    void makeReadOnly() {
        if (::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) != 0)
            throw std::runtime_error("remounting read-only failed: " + std::string(std::strerror(errno)));
    }
    const fs::path& folder() const { return folder_; }

private:
    fs::path folder_;
};

// Every regular file under `root`.
inline std::vector<fs::path> filesUnder(const fs::path& root) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file()) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace pax::testing
