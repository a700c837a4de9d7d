#pragma once

// A minimal HTTP/1.1 server on 127.0.0.1 that hands the player media by URL:
// each registered source (a transfer whose file may still be growing) is
// served by byte range under "/<token>/<key>", where the token is 32 random
// hexadecimal digits fixed for the process and the key a fresh UUID with the
// file's extension. It never waits for missing bytes itself: it asks the
// source, whose read waits until they are written. GET and HEAD only, one
// request per connection, answers 200, 206, 400, 404 and 416. It serves a
// bounded number of connections at once.
//
// The listener and the sockets live on Platform's network thread; each
// connection is served by its own task of the server's scope on the media
// server's pool, which also reads the sources; destroying the server ends
// them. The tables sit under one lock, never held across a wait. Nothing
// logs a URL or the token.

#include "Playback/LoopbackMediaSource.h"

#include "Platform/Cancellation.h"

#include "Platform/ContinuousTime.h"
#include "Platform/Error.h"

#include <QCoro/QCoroTask>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace pax {

class LoopbackMediaServer {
public:
    struct Options {
        // Time allowed to receive a request's head.
        std::chrono::milliseconds headerTimeout{10'000};
        // Time allowed for the listener to start.
        std::chrono::milliseconds startTimeout{3'000};
        ContinuousTime time = ContinuousTime::system();
    };

    struct Request {
        std::string method;  // "GET" or "HEAD"
        std::string path;    // as received, not percent-decoded
        std::optional<std::string> range;

        bool operator==(const Request&) const = default;
    };

    struct RangeOutcome {
        enum class Case { whole, partial, unsatisfiable };
        Case which = Case::whole;
        std::int64_t start = 0;  // partial: [start, end)
        std::int64_t end = 0;

        static RangeOutcome whole() { return {}; }
        static RangeOutcome partial(std::int64_t start, std::int64_t end) {
            return {Case::partial, start, end};
        }
        static RangeOutcome unsatisfiable() { return {Case::unsatisfiable, 0, 0}; }
        bool operator==(const RangeOutcome&) const = default;
    };

    // The listener could not start.
    class ListenError : public Error {
    public:
        explicit ListenError(std::string detail);
    };

    static constexpr std::size_t receiveBytes = 8'192;
    static constexpr std::size_t headLimit = 16'384;
    static constexpr std::int64_t readBytes = 262'144;
    // Connections served at once; one more is closed at once, unanswered.
    static constexpr std::size_t connectionLimit = 32;

    // The process's server, made on first use and kept for the process's life.
    static LoopbackMediaServer& shared();

    LoopbackMediaServer();
    explicit LoopbackMediaServer(Options options);
    // Stops listening and ends every connection.
    ~LoopbackMediaServer();
    LoopbackMediaServer(const LoopbackMediaServer&) = delete;
    LoopbackMediaServer& operator=(const LoopbackMediaServer&) = delete;

    // Serves `source` under a new URL ending in the extension (lower-cased; an
    // extension that is not a plain short name is left out). The first call
    // starts the listener; throws ListenError, or CancelledError when it was
    // not ready in time, and the next call tries again. A call cancelled
    // before the listener is ready registers nothing.
    QCoro::Task<QUrl> registerSource(std::shared_ptr<LoopbackMediaSource> source, std::string fileExtension,
                                     CancellationToken cancel = {});
    // Stops serving a URL and ends its responses at once; an unknown one is ignored.
    void unregister(const QUrl& url);

    // The listening port, none until the listener is ready.
    std::optional<std::uint16_t> port() const;
    // Responses being sent, for tests.
    std::size_t responseCount() const;
    // Connections being served, for tests.
    std::size_t connectionCount() const;

    // The MIME type the server announces for a file extension.
    static std::string contentType(std::string_view fileExtension);
    static std::optional<Request> parseRequest(std::string_view head);
    static RangeOutcome parseRange(const std::optional<std::string>& range, std::int64_t length);
    // Status line, headers in ascending order of name, "Connection: close".
    static std::string responseHead(std::string_view status,
                                    const std::map<std::string, std::string>& headers);
    // A constant-time comparison of a path piece with the token.
    bool tokenMatches(std::string_view piece) const;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace pax
