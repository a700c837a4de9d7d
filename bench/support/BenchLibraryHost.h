#pragma once

// A BenchHost serving a library as the running host does, for the benchmarks
// that page a library through a session: by the host's request dispatcher
// over the library's store, or by the application's own delegate (its host
// model) with the device paired and sharing on.

#include "BenchHost.h"
#include "BenchHostServices.h"

#include "RemoteHost/RemoteDispatcher.h"
#include "RemoteHost/RemoteHostModel.h"
#include "Store/AppSettings.h"
#include "Store/LibraryStore.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace pax::bench {

// Answers every request through the host's dispatcher, built for each request
// as the host builds it; `first`, when given, may answer a request itself.
class DispatchingDelegate final : public OnePeerDelegate {
public:
    using Answer = std::function<std::optional<RemoteReply>(const RemoteRequest&)>;
    DispatchingDelegate(TrustedPeer peer, LibraryStore& store, RemoteHostServices& services,
                        Answer first = {})
        : OnePeerDelegate(std::move(peer)), store_(store), services_(services), first_(std::move(first)) {}
    QCoro::Task<RemoteReply> handle(RemoteRequest request, TrustedPeer peer) override {
        if (first_)
            if (auto reply = first_(request)) co_return std::move(*reply);
        RemoteDispatcher dispatcher(store_, services_);
        co_return co_await dispatcher.handle(std::move(request), peer.id);
    }

private:
    LibraryStore& store_;
    RemoteHostServices& services_;
    Answer first_;
};

// Starts `host` with the application's delegate over `store`; the model
// must outlive the host.
inline std::unique_ptr<RemoteHostModel> startApplicationHost(BenchHost& host, LibraryStore& store,
                                                             AppSettings& settings) {
    settings.setRemoteHostEnabled(true);
    auto model = std::make_unique<RemoteHostModel>(store);
    model->openTrustStorage();
    model->didPair(host.peer());
    host.start(model->delegateProxy());
    return model;
}

}  // namespace pax::bench
