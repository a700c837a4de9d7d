// The loopback media server and the video transfer beside the plain system
// calls that do the same work.
//
//   PlaybackBenchmark        prints every rate and, at the end, the ratios
//     serving:  BM_ServerRanges over BM_SendfileRanges          (aim: 0.7 or more)
//               a 256 MiB cache file read on loopback in ranges of 4 MiB, one
//               connection each, through the server (a complete transfer as
//               its source) and through a bare sender of sendfile
//     filling:  BM_TransferFill over BM_PwriteFill              (aim: 0.5 or more)
//               256 MiB written into a fresh sparse file in chunks of 61,440
//               bytes, through a transfer fed by an in-process fetch and by
//               pwrite of the same chunks

#include "Playback/LoopbackMediaServer.h"
#include "Playback/VideoTransfer.h"

#include "PaxellonKit/RemoteBody.h"
#include "Platform/Coroutines.h"

#include <QCoreApplication>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

using namespace pax;

// Two pairs of benchmarks each do the same work twice, once through the player's own classes and
// once with bare system calls, so that their rates can be divided. The serving pair shares one
// file on disk and one client loop, and the filling pair shares the chunks it writes, which come
// from a single block of pseudo-random bytes. Each rate is bytes over wall time; the reporter
// collects the rates while the benchmarks run and prints the ratios afterwards. The scratch folder
// holds every file made here, so main removes it last.
constexpr std::int64_t kFileBytes = 256LL << 20;
// The file must be a whole number of ranges, because the served file is written and read in full
// steps of this size: 256 MiB / 4 MiB = 64.
constexpr std::int64_t kRangeBytes = 4LL << 20;
constexpr std::int64_t kChunkBytes = 61'440;

// The folder is made on the first call and shared by later ones. mkdtemp replaces the X's inside
// the string itself, so the path is built from the string after the call.
std::filesystem::path scratchFolder() {
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "paxellon-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        return std::filesystem::path(pattern);
    }();
    return folder;
}

// Bytes that differ from offset to offset.
const Bytes& pattern() {
    static const Bytes bytes = [] {
        Bytes made(static_cast<std::size_t>(kRangeBytes));
        std::uint32_t state = 12345;
        for (auto& byte : made) {
            // Unsigned arithmetic wraps at 2^32 by definition, and the fixed seed gives the same
            // bytes in every run. The top byte is taken because the low bits of such a generator
            // repeat after short periods: the lowest byte has a period of at most 256.
            state = state * 1'103'515'245u + 12'345u;
            byte = static_cast<std::uint8_t>(state >> 24);
        }
        return made;
    }();
    return bytes;
}

// The cache file both senders serve, written once.
const std::filesystem::path& servedFile() {
    // The static initialiser writes the file on the first call, so callers reach it before their
    // timed loops. The file is the pattern block repeated 64 times, hence real data blocks without
    // holes.
    static const std::filesystem::path file = [] {
        const std::filesystem::path path = scratchFolder() / "served.mp4";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        for (std::int64_t offset = 0; offset < kFileBytes; offset += kRangeBytes)
            if (::pwrite(fd, pattern().data(), pattern().size(), offset) != kRangeBytes)
                throw std::runtime_error("the served file could not be written");
        ::close(fd);
        return path;
    }();
    return file;
}

// The caller owns the returned descriptor and must close it.
int connectTo(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("cannot connect");
    return fd;
}

// A player's reads: the whole file in ranges, a connection each; the body
// bytes received (the head's bytes left out).
std::int64_t readInRanges(std::uint16_t port, const std::string& path) {
    // The 1 MiB buffer is kept between calls, so its allocation and zeroing are not paid again in
    // each iteration.
    static thread_local std::vector<char> buffer(1 << 20);
    std::int64_t body = 0;
    for (std::int64_t start = 0; start < kFileBytes; start += kRangeBytes) {
        const int fd = connectTo(port);
        // Both ends of an HTTP range are inclusive, hence the - 1: the first request asks for
        // 0-4194303 and the second for 4194304-8388607.
        const std::string request = "GET " + path +
                                    " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=" + std::to_string(start) +
                                    "-" + std::to_string(start + kRangeBytes - 1) + "\r\n\r\n";
        // MSG_NOSIGNAL turns a connection closed by the peer into an error result; without it
        // SIGPIPE would end the process.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
            throw std::runtime_error("cannot send");
        std::int64_t received = 0;
        std::int64_t headBytes = -1;
        std::string head;
        for (;;) {
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), 0);
            // The end of the body is the peer's close, so the server has to close after one answer
            // or this loop would wait on. An error also ends the loop, and the callers notice the
            // loss by comparing the sum with kFileBytes.
            if (got <= 0) break;
            received += got;
            if (headBytes < 0) {
                head.append(buffer.data(), static_cast<std::size_t>(got));
                // The blank line may be split between two reads, so the search runs over
                // everything gathered so far. The read that completes the head may already carry
                // body bytes; they stay in `received` and only the head's length is subtracted.
                // With a head of 150 bytes, 4,194,454 received bytes give a body of 4,194,304.
                if (const auto end = head.find("\r\n\r\n"); end != std::string::npos)
                    headBytes = static_cast<std::int64_t>(end + 4);
            }
        }
        ::close(fd);
        body += received - std::max<std::int64_t>(headBytes, 0);
    }
    return body;
}

// A bare HTTP sender: one request per connection, the range by sendfile.
class SendfileServer {
public:
    SendfileServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port is left at zero, so the kernel picks a free one at bind, and getsockname then
        // writes it back into the same address.
        socklen_t size = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(listener_, 64) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot listen");
        port_ = ntohs(address.sin_port);
        file_ = ::open(servedFile().c_str(), O_RDONLY | O_CLOEXEC);
        // The thread starts last because run() uses the listener and the file at once.
        thread_ = std::thread([this] { run(); });
    }
    ~SendfileServer() {
        // The order matters: the flag is set first, then the shutdown makes a blocked accept4
        // return with an error, and the join comes before the closes so that the thread never uses
        // a descriptor number that has been given away.
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        ::close(file_);
    }
    std::uint16_t port() const { return port_; }

private:
    // Connections are served one after another on this thread, which suits a client that finishes
    // one range before opening the next connection. Closing the peer after serve() is what tells
    // that client the body is complete.
    void run() {
        while (!stopping_) {
            const int peer = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) return;
            serve(peer);
            ::close(peer);
        }
    }
    void serve(int peer) {
        std::string head;
        char buffer[8192];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = ::recv(peer, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            head.append(buffer, static_cast<std::size_t>(got));
        }
        std::int64_t start = 0;
        std::int64_t last = kFileBytes - 1;
        // The 13 is the length of the text searched for. Without a range, or where sscanf reads no
        // number, the defaults stand and the whole file is sent. For 4194304-8388607 the count
        // below is 8388607 - 4194304 + 1 = 4,194,304.
        if (const auto at = head.find("Range: bytes="); at != std::string::npos)
            std::sscanf(head.c_str() + at + 13, "%ld-%ld", &start, &last);
        const std::int64_t count = last - start + 1;
        const std::string answer =
            "HTTP/1.1 206 Partial Content\r\nAccept-Ranges: bytes\r\nContent-Length: " +
            std::to_string(count) + "\r\nContent-Range: bytes " + std::to_string(start) + "-" +
            std::to_string(last) + "/" + std::to_string(kFileBytes) +
            "\r\nContent-Type: video/mp4\r\nConnection: close\r\n\r\n";
        if (::send(peer, answer.data(), answer.size(), MSG_NOSIGNAL) < 0) return;
        off_t offset = start;
        for (std::int64_t left = count; left > 0;) {
            // sendfile may send less than asked, hence the loop. It advances `offset` itself, so
            // only `left` is adjusted here.
            const ssize_t sent = ::sendfile(peer, file_, &offset, static_cast<std::size_t>(left));
            if (sent <= 0) return;
            left -= sent;
        }
    }

    int listener_ = -1;
    int file_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stopping_ = false;
    std::thread thread_;
};

// The co_return is never reached, but it makes the function a coroutine, so the exception travels
// in the returned task instead of leaving the call directly.
QCoro::Task<std::optional<RemoteLibraryClient::OriginalInfo>> neverAsked(std::int64_t,
                                                                         std::optional<std::int64_t>,
                                                                         std::shared_ptr<RemoteBodySink>) {
    throw std::logic_error("a complete transfer fetches nothing");
    co_return std::nullopt;
}

void BM_ServerRanges(benchmark::State& state) {
    VideoTransfer::Setup setup;
    setup.file = servedFile();
    setup.totalLength = kFileBytes;
    setup.contentType = "video/mp4";
    // The span covers the whole file, which declares it complete from the start; the fetch
    // therefore has to be a function that fails if it is called.
    setup.ranges = ByteRanges({ByteSpan{0, kFileBytes}});
    setup.fetch = neverAsked;
    auto transfer = VideoTransfer::create(std::move(setup));
    LoopbackMediaServer server;
    const QUrl url = pax::waitFor(server.registerSource(transfer, "mp4"));
    const std::string path = url.path().toStdString();
    const std::uint16_t port = static_cast<std::uint16_t>(url.port());
    for (auto _ : state)
        if (readInRanges(port, path) != kFileBytes) state.SkipWithError("short body");
    state.SetBytesProcessed(state.iterations() * kFileBytes);
    server.unregister(url);
    pax::waitFor(transfer->stop());
}
// Much of the work happens outside the benchmark's own thread, so wall time is the measure; that
// thread's CPU time would leave it out.
BENCHMARK(BM_ServerRanges)->Unit(benchmark::kMillisecond)->UseRealTime();

// The path in the request is arbitrary, since the bare sender looks at the range alone. The
// constructor and the first writing of the file fall before the timed loop.
void BM_SendfileRanges(benchmark::State& state) {
    SendfileServer server;
    for (auto _ : state)
        if (readInRanges(server.port(), "/clip.mp4") != kFileBytes) state.SkipWithError("short body");
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_SendfileRanges)->Unit(benchmark::kMillisecond)->UseRealTime();

// The chunk at `offset` as a host's reply brings it.
Bytes chunkAt(std::int64_t offset, std::int64_t count) {
    const auto from = static_cast<std::size_t>(offset % kRangeBytes);
    const auto size = static_cast<std::size_t>(
        std::min<std::int64_t>(count, kRangeBytes - static_cast<std::int64_t>(from)));
    return Bytes(pattern().begin() + static_cast<std::ptrdiff_t>(from),
                 pattern().begin() + static_cast<std::ptrdiff_t>(from + size));
}

QCoro::Task<std::optional<RemoteLibraryClient::OriginalInfo>> sendFromMemory(
    std::int64_t start, std::optional<std::int64_t> length, std::shared_ptr<RemoteBodySink> sink) {
    // A missing length means up to the end of the file, and a longer one is cut there: start
    // 268,000,000 with length 1,000,000 gives 435,456.
    const std::int64_t count = std::min(length.value_or(kFileBytes - start), kFileBytes - start);
    for (std::int64_t sent = 0; sent < count;) {
        Bytes chunk = chunkAt(start + sent, std::min(kChunkBytes, count - sent));
        // The size has to be read before the chunk is moved into the sink. Awaiting each write
        // keeps the chunks in order, one at a time.
        sent += static_cast<std::int64_t>(chunk.size());
        co_await sink->write(std::move(chunk));
    }
    RemoteLibraryClient::OriginalInfo info;
    info.totalLength = kFileBytes;
    info.length = count;
    co_return info;
}

std::filesystem::path freshSparseFile(const char* name) {
    const std::filesystem::path path = scratchFolder() / name;
    // O_TRUNC drops the blocks of the previous iteration and ftruncate restores the length as a
    // hole, so every fill starts from unallocated space.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, kFileBytes) != 0) throw std::runtime_error("cannot make the file");
    ::close(fd);
    return path;
}

void BM_TransferFill(benchmark::State& state) {
    for (auto _ : state) {
        // Making the file and the transfer is left out of the time; starting, filling and stopping
        // are in it. No ranges are set here, unlike in the serving benchmark.
        state.PauseTiming();
        VideoTransfer::Setup setup;
        setup.file = freshSparseFile("filled-by-transfer.mp4");
        setup.totalLength = kFileBytes;
        setup.contentType = "video/mp4";
        setup.fetch = sendFromMemory;
        auto transfer = VideoTransfer::create(std::move(setup));
        state.ResumeTiming();
        transfer->startIfNeeded();
        pax::waitFor(transfer->waitUntilComplete());
        pax::waitFor(transfer->stop());
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_TransferFill)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PwriteFill(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const std::filesystem::path file = freshSparseFile("filled-by-pwrite.mp4");
        state.ResumeTiming();
        const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        for (std::int64_t offset = 0; offset < kFileBytes;) {
            // Built inside the timed loop on purpose of comparison: the transfer's fetch makes the
            // same copy for each chunk, so its cost is on both sides.
            const Bytes chunk = chunkAt(offset, kChunkBytes);
            if (::pwrite(fd, chunk.data(), chunk.size(), offset) != static_cast<ssize_t>(chunk.size()))
                state.SkipWithError("pwrite failed");
            offset += static_cast<std::int64_t>(chunk.size());
        }
        ::close(fd);
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_PwriteFill)->Unit(benchmark::kMillisecond)->UseRealTime();

// The console report, then the two ratios from the rates it saw.
class RatioReporter final : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // Aggregates such as means and failed runs are passed over. Repetitions share a name,
            // so the last one's rate is kept.
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const auto bytes = run.counters.find("bytes_per_second");
            if (bytes != run.counters.end()) rates_[run.benchmark_name()] = bytes->second.value;
        }
    }
    void printRatios() const {
        // Names carry suffixes such as /real_time, so they are matched by their beginning. A
        // benchmark left out by a filter yields 0, and its ratio is then not printed.
        auto rate = [&](const char* prefix) -> double {
            for (const auto& [name, value] : rates_)
                if (name.rfind(prefix, 0) == 0) return value;
            return 0;
        };
        const double server = rate("BM_ServerRanges"), sendfile = rate("BM_SendfileRanges");
        const double transfer = rate("BM_TransferFill"), pwrite = rate("BM_PwriteFill");
        if (server > 0 && sendfile > 0)
            std::printf("serving: %.0f MB/s through the server, %.0f MB/s by sendfile: %.2f (aim 0.7)\n",
                        server / 1e6, sendfile / 1e6, server / sendfile);
        if (transfer > 0 && pwrite > 0)
            std::printf("filling: %.0f MB/s through the transfer, %.0f MB/s by pwrite: %.2f (aim 0.5)\n",
                        transfer / 1e6, pwrite / 1e6, transfer / pwrite);
    }

private:
    std::map<std::string, double> rates_;
};

}  // namespace

int main(int argc, char** argv) {
    // The application object comes first because waiting for coroutines on the main thread relies
    // on Qt's event loop.
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(scratchFolder(), ignored);
    return 0;
}
